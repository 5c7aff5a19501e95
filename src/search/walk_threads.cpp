#include "search/walk_threads.h"

namespace quillmark {

void StartLine::Expect() {
  std::lock_guard<std::mutex> lock(mutex);
  ++starting;
}

void StartLine::Arrived() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    --starting;
  }
  passed.notify_all();
}

void StartLine::AwaitAll() {
  std::unique_lock<std::mutex> lock(mutex);
  passed.wait(lock, [&] { return starting == 0; });
}

bool ThreadGrower::Start(StartLine& start) {
  // The maker does nothing but wait and make threads: a small stack.
  constexpr size_t kMakerStack = 64 * 1024;
  start.Expect();
  const bool started =
      room->Make(kMakerStack, [&] { return maker.Start([this, &start] { Make(start); }); });
  if (!started) start.Arrived();
  return started;
}

void ThreadGrower::Ask() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed || stopped || asked >= most) return;
    ++asked;
  }
  wake.notify_one();
}

void ThreadGrower::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  wake.notify_one();
  maker.JoinAll();
}

size_t ThreadGrower::Made() const {
  std::lock_guard<std::mutex> lock(mutex);
  return made;
}

void ThreadGrower::Make(StartLine& start) {
  const bool own = PrivateDescriptorTable();
  start.Arrived();
  ThreadGroup group;
  std::unique_lock<std::mutex> lock(mutex);
  closed = !own;
  while (!closed) {
    wake.wait(lock, [&] { return stopped || made < asked; });
    if (stopped) break;
    lock.unlock();
    // Where no thread can be had (a limit on threads or on address space),
    // the walk goes on with those it has.
    const bool started = room->Make(kWorkerStack, [&] { return group.Start(body); });
    lock.lock();
    if (started) {
      ++made;
    } else {
      closed = true;
    }
  }
  closed = true;
  lock.unlock();
  group.JoinAll();
}

}  // namespace quillmark
