#pragma once

// Tasks shared out among a fixed number of threads, each task run once.
//
// Each thread keeps the tasks it makes in a list of its own and takes the
// one it made last, so that its work stays depth first where its state
// is; a thread without tasks takes the oldest task of another, the top of
// the biggest part of the work left there. A thread with nothing to take
// waits until a task is pushed or the work is over: once no task is
// queued and none is running, every thread's Next returns false.
//
//   WorkScheduler<Task> tasks(threads);
//   tasks.Push(0, {first});
//   // on each thread `me`:
//   for (Task task; tasks.Next(me, &task); tasks.Done()) {
//     std::vector<Task> more = Run(task);
//     tasks.Push(me, more);  // before Done: the work is not over yet
//   }
//
// A thread may leave (Leave) with a task it took; the others run it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace quillmark {

/// What the threads of a WorkScheduler share besides their lists: the
/// tasks queued in any list, those queued or running, the threads that
/// wait, and the waiting itself. Not a template, so that it is built once.
class WorkSignal {
 public:
  /// `count` tasks are about to be put in lists: from now on the work is
  /// not over before they have run.
  void Adding(size_t count) { unfinished.fetch_add(count); }
  /// Those tasks are in the lists: as many waiting threads as there are
  /// tasks are woken, at most.
  void Added(size_t count);
  /// A queued task was taken by a thread.
  void Taken() { queued.fetch_sub(1); }
  /// A task taken has ended; the last one ends the work.
  void Ended();
  /// Waits until a task is queued or the work is over; false when over.
  bool Wait();
  /// True while some task may still be taken.
  bool AnyQueued() const { return queued.load() > 0; }
  /// True when some thread waits for a task. Only a hint: it may change
  /// at once.
  bool AnyIdle() const { return sleepers.load(std::memory_order_relaxed) > 0; }
  /// Tasks queued or running.
  size_t Unfinished() const { return unfinished.load(); }

 private:
  std::atomic<size_t> queued{0};      // tasks that wait in any list
  std::atomic<size_t> unfinished{0};  // tasks queued or running
  std::atomic<int> sleepers{0};       // threads waiting for tasks
  std::mutex mutex;
  std::condition_variable wake;
};

template <typename Task>
class WorkScheduler {
 public:
  /// Lists for threads 0 to threads - 1.
  explicit WorkScheduler(size_t threads) {
    for (size_t i = 0; i < threads; ++i) lists.push_back(std::make_unique<List>());
  }
  WorkScheduler(const WorkScheduler&) = delete;
  WorkScheduler& operator=(const WorkScheduler&) = delete;

  size_t Threads() const { return lists.size(); }

  /// Puts `tasks` in the list of thread `me`, the first to be taken next,
  /// and wakes as many waiting threads as there are tasks, at most.
  /// Called from thread `me`, or before any thread runs.
  void Push(size_t me, std::vector<Task>& tasks) {
    if (tasks.empty()) return;
    List& list = *lists[me];
    signal.Adding(tasks.size());
    {
      std::lock_guard<std::mutex> lock(list.mutex);
      for (size_t i = tasks.size(); i-- > 0;) list.tasks.push_back(std::move(tasks[i]));
      list.count.store(list.tasks.size(), std::memory_order_relaxed);
    }
    signal.Added(tasks.size());
  }

  /// The next task of thread `me`: its own newest, else the oldest of
  /// another, else it waits. False once the work is over. Each task
  /// taken must be followed by Done once it has run.
  bool Next(size_t me, Task* task) {
    for (;;) {
      if (Take(me, task)) return true;
      if (!signal.Wait()) return false;
    }
  }

  /// The task last taken by the calling thread has run, and pushed all it
  /// makes.
  void Done() { signal.Ended(); }

  /// Thread `me` leaves the work (it cannot go on: no memory for its
  /// buffers, say), handing back `task`, which it took and has not run:
  /// the task goes back in its list, where the others take it and then
  /// whatever else is there, and `me` calls Next no more. Some other
  /// thread must still be running tasks.
  void Leave(size_t me, Task& task) {
    std::vector<Task> back;
    back.push_back(std::move(task));
    Push(me, back);
    Done();
  }

  /// True when some thread waits for a task (a hint, see WorkSignal).
  bool AnyIdle() const { return signal.AnyIdle(); }

 private:
  struct List {
    std::mutex mutex;
    std::deque<Task> tasks;        // the next to take at the back
    std::atomic<size_t> count{0};  // tasks.size(), for others to see without the mutex
  };

  bool Take(size_t me, Task* task) {
    {
      List& mine = *lists[me];
      std::lock_guard<std::mutex> lock(mine.mutex);
      if (!mine.tasks.empty()) {
        *task = std::move(mine.tasks.back());
        mine.tasks.pop_back();
        mine.count.store(mine.tasks.size(), std::memory_order_relaxed);
        signal.Taken();
        return true;
      }
    }
    const size_t n = lists.size();
    for (size_t i = 1; i < n && signal.AnyQueued(); ++i) {
      List& other = *lists[(me + i) % n];
      if (other.count.load(std::memory_order_relaxed) == 0) continue;
      std::lock_guard<std::mutex> lock(other.mutex);
      if (!other.tasks.empty()) {
        *task = std::move(other.tasks.front());
        other.tasks.pop_front();
        other.count.store(other.tasks.size(), std::memory_order_relaxed);
        signal.Taken();
        return true;
      }
    }
    return false;
  }

  std::vector<std::unique_ptr<List>> lists;
  WorkSignal signal;
};

}  // namespace quillmark
