#include "base/work_scheduler.h"

#include <algorithm>

namespace quillmark {

WorkSignal::WorkSignal(size_t threads) : wakes(new std::condition_variable[threads]) {
  waiting.reserve(threads);
}

void WorkSignal::Added(size_t forOthers) {
  // A task kept for its thread, which takes it next, wakes no one: the
  // thread woken would most often find it taken and go back to sleep, and
  // where it came first, it would take over a task whose state the other
  // thread holds, and build that state again.
  if (forOthers == 0) return;
  queued.fetch_add(forOthers);
  // As many threads woken as there are new tasks for them, at most.
  if (sleepers.load() == 0) return;
  std::lock_guard<std::mutex> lock(mutex);
  for (size_t k = forOthers; k-- > 0 && !waiting.empty();) {
    wakes[waiting.back()].notify_one();
    waiting.pop_back();
  }
}

void WorkSignal::Ended() {
  if (unfinished.fetch_sub(1) == 1) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t me : waiting) wakes[me].notify_one();
    waiting.clear();
  }
}

bool WorkSignal::Wait(size_t me) {
  std::unique_lock<std::mutex> lock(mutex);
  sleepers.fetch_add(1);
  // Each time it sleeps, the thread is in `waiting`, where a wake takes it
  // off; after a wake-up of its own it takes itself off.
  while (queued.load() == 0 && unfinished.load() != 0) {
    waiting.push_back(me);
    wakes[me].wait(lock);
    const auto at = std::find(waiting.begin(), waiting.end(), me);
    if (at != waiting.end()) waiting.erase(at);
  }
  sleepers.fetch_sub(1);
  return unfinished.load() != 0;
}

}  // namespace quillmark
