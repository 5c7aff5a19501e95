/*
 * Runs each task on a pthread of its own and joins them all; the heap copy of a task belongs to
 * Start until pthread_create succeeds, then to the new thread.
 */
#include "base/threads.h"

#include <new>

namespace quillmark {

namespace {

void* RunTask(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

bool ThreadGroup::Start(std::function<void()> fn) {
  // Room for the handle first, so that a thread once made is always joined.
  threads.reserve(threads.size() + 1);
  auto* task = new std::function<void()>(std::move(fn));
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete task;
    return false;
  }
  pthread_attr_setstacksize(&attr, kWorkerStack);
  pthread_t thread;
  const int made = pthread_create(&thread, &attr, RunTask, task);
  pthread_attr_destroy(&attr);
  if (made != 0) {
    delete task;
    return false;
  }
  threads.push_back(thread);
  return true;
}

void ThreadGroup::JoinAll() {
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
  // Forgets the joined handles, so that the destructor's JoinAll does not join them again.
  threads.clear();
}

}  // namespace quillmark
