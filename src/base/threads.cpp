#include "base/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/thread_policy.h"

namespace quillmark {

namespace {

void RunTask(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
}

// Worker threads made once and kept parked between the calls of
// RunOnWorkers: a listing's phases (reading the tree back, the sort,
// measuring, formatting) each want all cores for a few milliseconds, and
// making a dozen threads for each cost more than waking them.
class WorkerPool {
 public:
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    threads.JoinAll();
  }

  // Runs the calls of fn as RunOnWorkers says; false, with nothing run,
  // when the pool serves another caller.
  bool TryRun(size_t count, const std::function<void(size_t)>& fn) {
    // Not a mutex: a call may come from within a call the pool runs, on
    // the very thread that holds the pool.
    if (busy.exchange(true, std::memory_order_acquire)) return false;
    Grow(count - 1);
    Run run{&fn, count};
    {
      std::lock_guard<std::mutex> lock(mutex);
      current = &run;
      ++generation;
    }
    if (count - 1 < workers) {
      for (size_t i = 1; i < count; ++i) wake.notify_one();
    } else {
      wake.notify_all();
    }
    fn(0);
    run.Claim();
    // A worker that has not taken the run yet never will; one that has is
    // waited for.
    std::unique_lock<std::mutex> lock(mutex);
    current = nullptr;
    left.wait(lock, [&run] { return run.users == 0; });
    busy.store(false, std::memory_order_release);
    return true;
  }

 private:
  // The calls of one RunOnWorkers, on the caller's stack. Calls 1 to
  // count - 1 go to whoever claims them first, the caller among them.
  struct Run {
    const std::function<void(size_t)>* fn;
    size_t count;
    std::atomic<size_t> next{1};
    size_t users = 0;  // the workers that took the run, under `mutex`

    void Claim() {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) (*fn)(i);
    }
  };

  // Makes workers until there are `want`, or no more can be made.
  void Grow(size_t want) {
    want = std::min<size_t>(want, kMaxWorkers - 1);
    while (workers < want && threads.Start([this] { Work(); })) ++workers;
  }

  void Work() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || (current != nullptr && generation != seen); });
      if (stop) return;
      seen = generation;
      Run* run = current;
      ++run->users;
      lock.unlock();
      run->Claim();
      lock.lock();
      if (--run->users == 0) left.notify_one();
    }
  }

  std::atomic<bool> busy{false};  // taken by the caller whose calls the pool runs
  std::mutex mutex;               // guards what follows
  std::condition_variable wake, left;
  Run* current = nullptr;
  uint64_t generation = 0;
  bool stop = false;
  size_t workers = 0;  // read and written only by the caller that took `busy`
  ThreadGroup threads;
};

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

void RunOnWorkers(size_t count, const std::function<void(size_t)>& fn) {
  if (count == 0) return;
  if (count == 1) {
    fn(0);
    return;
  }
  // Parked workers would hold their stacks for the rest of the run.
  static const bool keepWorkers = !AddressSpaceLimited();
  static WorkerPool pool;
  if (keepWorkers && pool.TryRun(count, fn)) return;
  // Another caller has the workers, or none are kept: threads of this
  // call's own.
  ThreadGroup group;
  std::vector<size_t> left;
  for (size_t i = 1; i < count; ++i) {
    if (!group.Start([&fn, i] { fn(i); })) left.push_back(i);
  }
  fn(0);
  for (size_t i : left) fn(i);
  group.JoinAll();
}

}  // namespace quillmark
