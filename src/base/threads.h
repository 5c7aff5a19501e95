#pragma once

// Worker threads that a tight machine cannot break.
//
// Threads are made by the system layer with a stack of their own size, not
// the process's stack limit (which can be tiny or huge), and never throw:
// when the process may not make another thread (a container's pids limit,
// RLIMIT_NPROC, address space), Start says so and the caller does the work
// on the threads it has, or on its own.
//
//   ThreadGroup group;
//   for (size_t i = 1; i < n; ++i) {
//     if (!group.Start([&, i] { Work(i); })) break;  // fewer threads, same result
//   }
//   Work(0);
//   group.JoinAll();

#include <cstddef>
#include <functional>
#include <vector>

#include "os/os.h"

namespace quillmark {

/// The stack of every worker thread: several times what the deepest call
/// chain of a worker needs (the scan and the sorts keep their buffers on
/// the heap).
inline constexpr size_t kWorkerStack = 512 * 1024;

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { JoinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  /// Runs `fn` on a new thread. Returns false, without running it, when no
  /// thread could be made; the group stays usable.
  [[nodiscard]] bool Start(std::function<void()> fn);

  /// Waits for every thread started.
  void JoinAll();

 private:
  std::vector<ThreadHandle> threads;
};

/// Runs fn(0) to fn(count - 1), each once, and returns when all have
/// returned: fn(0) on the caller's thread, the others on whichever of up to
/// kMaxWorkers - 1 worker threads, made when first needed and kept parked
/// for the process's life, or the caller's claims them first. A call whose
/// worker could not be made runs on the caller's thread, after fn(0); one
/// made while the workers serve another call (from a call they run, or
/// from another thread) gets threads of its own. The calls may run one
/// after another on one thread, so none may wait for another to run.
/// Where the address space is limited, no worker is kept: each call makes
/// its threads and ends them, so that their stacks are given back for the
/// memory the run needs next.
void RunOnWorkers(size_t count, const std::function<void(size_t)>& fn);

}  // namespace quillmark
