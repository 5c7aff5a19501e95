#include "base/work_scheduler.h"

#include <algorithm>

namespace quillmark {

void WorkSignal::Added(size_t count) {
  queued.fetch_add(count);
  // As many threads woken as there are new tasks, at most.
  const size_t idle = static_cast<size_t>(sleepers.load());
  if (idle > 0) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t k = std::min(idle, count); k-- > 0;) wake.notify_one();
  }
}

void WorkSignal::Ended() {
  if (unfinished.fetch_sub(1) == 1) {
    std::lock_guard<std::mutex> lock(mutex);
    wake.notify_all();
  }
}

bool WorkSignal::Wait() {
  std::unique_lock<std::mutex> lock(mutex);
  sleepers.fetch_add(1);
  wake.wait(lock, [&] { return queued.load() > 0 || unfinished.load() == 0; });
  sleepers.fetch_sub(1);
  return unfinished.load() != 0;
}

}  // namespace quillmark
