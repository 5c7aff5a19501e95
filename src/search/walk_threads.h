#pragma once

// The threads of a walk beside the caller's: the start line it waits at
// before it opens anything, and the threads added while reads wait on the
// disk.
//
// A thread blocked on a read holds its core idle. On a tree the page cache
// does not hold, one thread a core keeps few reads in flight, and the disk,
// not the cores, is what the walk waits for; more threads, each blocked on
// a read of its own, keep more in flight. So each thread watches its tasks
// (DiskWaitWatch), and one that waited on the disk asks for another thread
// (ThreadGrower), up to the plan's most (search/walk_plan.h). On a warm
// cache no task waits, and the walk keeps the threads it started with.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "base/threads.h"
#include "os/os.h"
#include "search/file_scanner.h"

namespace quillmark {

/// Threads that must all be past their start before the caller's thread
/// goes on.
class StartLine {
 public:
  void Expect();
  void Arrived();
  void AwaitAll();

 private:
  std::mutex mutex;
  std::condition_variable passed;
  int starting = 0;  // threads not yet past their start
};

/// Tells, task by task, whether a thread's work waits on the disk: a task
/// that took long, during which the thread read from a disk. A look at the
/// clock a task; the thread's count of disk reads is asked only after a
/// slow one, so that a warm walk pays next to nothing.
class DiskWaitWatch {
 public:
  using Clock = std::chrono::steady_clock;

  /// On the thread watched, before its first task.
  void Begin() { reads = ThreadDiskReads(); }
  /// True when the task begun at `began`, which has just ended, waited on
  /// the disk.
  bool Waited(Clock::time_point began) {
    if (Clock::now() - began < kSlowTask) return false;
    const uint64_t now = ThreadDiskReads();
    return std::exchange(reads, now) < now;
  }

 private:
  // A task of files found in the page cache takes well under this (a few
  // microseconds a file); one that waits on a disk takes more for each
  // read it waits for.
  static constexpr std::chrono::microseconds kSlowTask{1000};
  uint64_t reads = 0;
};

/// Makes threads on request, each running `body`, from a thread of its own
/// (the maker) that took a descriptor table of its own before the walk
/// opened anything. A thread made from it starts with a copy of that
/// table, which holds none of the walk's descriptors; one made from a
/// thread of the walk would start with that thread's open directories
/// counted in its table.
class ThreadGrower {
 public:
  /// At most `most` threads; each as `room` leaves room for it.
  ThreadGrower(size_t most, ThreadRoom* room, std::function<void()> body)
      : most(most), room(room), body(std::move(body)) {}
  ~ThreadGrower() { Stop(); }
  ThreadGrower(const ThreadGrower&) = delete;
  ThreadGrower& operator=(const ThreadGrower&) = delete;

  /// Starts the maker, which is past `start` once it has its table, or has
  /// found that it cannot have one (it then makes no thread). False where
  /// the maker could not be made.
  [[nodiscard]] bool Start(StartLine& start);
  /// Asks for one more thread, where fewer than `most` were asked for and
  /// threads can still be made.
  void Ask();
  /// Makes no more, and waits for the maker and every thread it made: once
  /// the work is over, so that they have ended or are about to.
  void Stop();
  /// The threads made so far.
  size_t Made() const;

 private:
  void Make(StartLine& start);

  const size_t most;
  ThreadRoom* const room;
  const std::function<void()> body;
  mutable std::mutex mutex;
  std::condition_variable wake;
  size_t asked = 0;  // under the mutex
  size_t made = 0;   // under the mutex
  bool stopped = false;
  bool closed = false;  // no more threads can be made; under the mutex
  ThreadGroup maker;
};

}  // namespace quillmark
