#include "base/threads.h"

#include <memory>

namespace quillmark {

namespace {

void RunTask(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
}

}  // namespace

bool ThreadGroup::Start(std::function<void()> fn) {
  // Room for the handle first, so that a thread once made is always joined.
  threads.reserve(threads.size() + 1);
  auto* task = new std::function<void()>(std::move(fn));
  ThreadHandle thread;
  if (StartThread(kWorkerStack, RunTask, task, &thread)) {
    delete task;
    return false;
  }
  threads.push_back(thread);
  return true;
}

void ThreadGroup::JoinAll() {
  for (const ThreadHandle& thread : threads) JoinThread(thread);
  threads.clear();
}

}  // namespace quillmark
