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
// A push wakes as many waiting threads as there are tasks that its thread
// leaves to others: a thread that pushes the tasks of a task at its end
// keeps the first of them for itself, to take next, and wakes no one for
// it; no other thread takes it. Where the work is a chain, each task
// making one, the others sleep, and the chain stays on the thread that
// holds its state, instead of a thread woken for each task taking it over
// and building that state again. A waiting thread woken for a task is the
// one that began to wait last (see WorkSignal).
//
//   WorkScheduler<Task> tasks(threads);
//   tasks.Push(0, {first});
//   // on each thread `me`:
//   for (Task task; tasks.Next(me, &task); tasks.Done()) {
//     std::vector<Task> more = Run(task);
//     tasks.Push(me, more, WorkScheduler<Task>::kTakesFirst);  // before Done
//   }
//
// A thread may leave (Leave) with a task it took; the others run it. More
// threads may join while the work runs (Join), up to the number the
// scheduler was made for.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quillmark {

/// What the threads of a WorkScheduler share besides their lists: the
/// tasks queued in any list, those queued or running, the threads that
/// wait, and the waiting itself. Not a template, so that it is built once.
///
/// A task for others wakes the thread that began to wait last: its caches,
/// and the directories it keeps open, are the nearest to the work at hand,
/// where the one that has waited longest may have to open its way down
/// from the root.
class WorkSignal {
 public:
  /// For threads 0 to threads - 1.
  explicit WorkSignal(size_t threads);
  /// `count` tasks are about to be put in lists: from now on the work is
  /// not over before they have run.
  void Adding(size_t count) { unfinished.fetch_add(count); }
  /// Those tasks are in the lists, `forOthers` of them queued for any
  /// thread to take (the others kept for the thread that pushed them): as
  /// many waiting threads as that are woken, at most.
  void Added(size_t forOthers);
  /// A task queued for any thread was taken.
  void Taken() { queued.fetch_sub(1); }
  /// A task taken has ended; the last one ends the work.
  void Ended();
  /// Thread `me` waits until a task is queued or the work is over; false
  /// when over.
  bool Wait(size_t me);
  /// True while some task may still be taken by any thread.
  bool AnyQueued() const { return queued.load() > 0; }
  /// True when some thread waits for a task. Only a hint: it may change
  /// at once.
  bool AnyIdle() const { return sleepers.load(std::memory_order_relaxed) > 0; }
  /// Tasks queued or running.
  size_t Unfinished() const { return unfinished.load(); }

 private:
  std::atomic<size_t> queued{0};      // tasks that wait in any list, for any thread
  std::atomic<size_t> unfinished{0};  // tasks queued or running
  std::atomic<int> sleepers{0};       // threads in Wait
  std::mutex mutex;
  std::vector<size_t> waiting;  // the threads asleep, the last to sleep at the back
  std::unique_ptr<std::condition_variable[]> wakes;  // one per thread
};

template <typename Task>
class WorkScheduler {
 public:
  /// Lists for threads 0 to threads - 1, and for the threads that may join
  /// later, up to `most` in all.
  explicit WorkScheduler(size_t threads, size_t most = 0)
      : signal(std::max(threads, most)), active(threads) {
    for (size_t i = 0; i < std::max(threads, most); ++i) lists.push_back(std::make_unique<List>());
  }
  WorkScheduler(const WorkScheduler&) = delete;
  WorkScheduler& operator=(const WorkScheduler&) = delete;

  /// The threads that work now.
  size_t Threads() const { return active.load(std::memory_order_acquire); }
  /// The most threads that may work.
  size_t MostThreads() const { return lists.size(); }

  /// One more thread joins the work: its number, to call Next with, or
  /// MostThreads() where there is no room. A thread that joins after the
  /// work is over finds nothing to take.
  size_t Join() {
    size_t n = active.load();
    while (n < lists.size() && !active.compare_exchange_weak(n, n + 1)) {
    }
    return n;
  }

  /// Who takes the tasks of a push: other threads, or the pushing thread
  /// the first of them, as its next task (it is about to ask Next), and
  /// no other thread.
  enum Taker { kOthers, kTakesFirst };

  /// Puts `tasks` in the list of thread `me`, the first to be taken next,
  /// and wakes as many waiting threads as there are tasks left to others,
  /// at most: with kTakesFirst, the first is kept for thread `me` and
  /// wakes no one. Called from thread `me`, or before any thread runs.
  void Push(size_t me, std::vector<Task>& tasks, Taker taker = kOthers) {
    if (tasks.empty()) return;
    List& list = *lists[me];
    signal.Adding(tasks.size());
    size_t forOthers = tasks.size();
    {
      std::lock_guard<std::mutex> lock(list.mutex);
      // A task kept before, were one still there, is anyone's now.
      if (list.kept) forOthers++;
      for (size_t i = tasks.size(); i-- > 0;) list.tasks.push_back(std::move(tasks[i]));
      list.kept = taker == kTakesFirst;
      forOthers -= list.kept ? 1 : 0;
      list.count.store(list.tasks.size() - list.kept, std::memory_order_relaxed);
    }
    signal.Added(forOthers);
  }

  /// The next task of thread `me`: its own newest, else the oldest of
  /// another, else it waits. False once the work is over. Each task
  /// taken must be followed by Done once it has run.
  bool Next(size_t me, Task* task) {
    for (;;) {
      if (Take(me, task)) return true;
      if (!signal.Wait(me)) return false;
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
  /// True while some task may be taken by any thread (a hint).
  bool AnyQueued() const { return signal.AnyQueued(); }

 private:
  struct List {
    std::mutex mutex;
    std::deque<Task> tasks;  // the next to take at the back
    bool kept = false;       // the one at the back is for this list's thread alone
    // The tasks others may take, for them to see without the mutex.
    std::atomic<size_t> count{0};
  };

  bool Take(size_t me, Task* task) {
    {
      List& mine = *lists[me];
      std::lock_guard<std::mutex> lock(mine.mutex);
      if (!mine.tasks.empty()) {
        *task = std::move(mine.tasks.back());
        mine.tasks.pop_back();
        // A kept task was never counted as queued for others.
        if (!std::exchange(mine.kept, false)) signal.Taken();
        mine.count.store(mine.tasks.size(), std::memory_order_relaxed);
        return true;
      }
    }
    const size_t n = Threads();
    for (size_t i = 1; i < n && signal.AnyQueued(); ++i) {
      List& other = *lists[(me + i) % n];
      if (other.count.load(std::memory_order_relaxed) == 0) continue;
      std::lock_guard<std::mutex> lock(other.mutex);
      if (other.tasks.size() > (other.kept ? 1u : 0u)) {
        *task = std::move(other.tasks.front());
        other.tasks.pop_front();
        other.count.store(other.tasks.size() - other.kept, std::memory_order_relaxed);
        signal.Taken();
        return true;
      }
    }
    return false;
  }

  std::vector<std::unique_ptr<List>> lists;  // one for each thread that may work
  WorkSignal signal;
  std::atomic<size_t> active;  // the threads that work: lists 0 to active - 1
};

}  // namespace quillmark
