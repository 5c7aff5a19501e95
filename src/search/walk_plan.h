#pragma once

// How a walk is run on a machine: the threads, whether each has a
// descriptor table of its own, and each thread's share of descriptors.
//
// A pure decision (PlanWalk), made from what the machine was found to be
// (ProbeMachine, which asks the system only what the plan needs):
//
//   WalkPlan plan = PlanWalk(ProbeMachine(options.threads));

#include <cstddef>

namespace quillmark {

/// The most descriptors a thread keeps where the threads share one table:
/// its directory, the file it opens, and a few open directories that spare
/// it opening them again.
inline constexpr int kSharedBudget = 8;

/// The fewest descriptors a thread among others sharing one table must be
/// able to hold at once: a directory opened again one name at a time (where
/// the system has no call that opens a way down at once, or refuses it)
/// holds the one it starts from and the next on the way, and the file or
/// listing opened in the directory reached takes a third. With two each,
/// threads that all did so at once would fill the table and fail.
inline constexpr int kLeastPerThread = 3;

/// What a walk is to run on.
struct Machine {
  /// The threads wanted, at least 1 (see ThreadsAsked).
  int threads = 1;
  /// The threads other than the caller's can each have a descriptor table
  /// of their own; only asked where threads > 1.
  bool privateTables = false;
  /// The descriptors free in the shared table, counted up to
  /// DescriptorsToCount(threads); only asked where threads > 1 and there
  /// are no private tables.
  int freeDescriptors = 0;
  /// The process's address space is limited; only asked where threads > 1.
  bool addressSpaceLimited = false;
};

/// How the walk runs.
struct WalkPlan {
  int threads = 1;
  /// Each thread has a descriptor table of its own.
  bool ownTables = false;
  /// The most descriptors each thread holds at once; 0 for as many as its
  /// table takes.
  size_t budget = 0;
  /// The most threads the walk grows to while its reads wait on the disk
  /// (kMostWalkThreads), or `threads` where it does not grow: only where
  /// each thread has a table of its own, so that the threads added take
  /// nothing from another's share of descriptors, and where the address
  /// space is not limited, so that all a thread beyond the first ones
  /// takes is not had from the room the run needs.
  int mostThreads = 1;
  /// One thread does all the work.
  bool alone() const { return threads == 1; }
};

/// The threads a walk asks for: `asked` where it is positive, else one for
/// each of `cores`.
int ThreadsAsked(int asked, int cores);

/// How many free descriptors are worth counting for `threads` threads
/// sharing one table.
int DescriptorsToCount(int threads);

/// Finds out what `machine` the plan needs: the threads asked (0 for one a
/// core), and only where there are several, whether the caller's thread
/// gets a descriptor table of its own (asking gives it one), and where it
/// does not, the descriptors free. Not pure: the one side of the plan that
/// asks the system.
Machine ProbeMachine(int threadsAsked);

/// The plan for `machine`. Where each thread gets a table of its own,
/// opens and closes contend on nothing, and a thread's budget is all that
/// its table has free. Where the threads share one, each gets an equal
/// part of what is free in it, and there are no more threads than leave
/// each kLeastPerThread. Threads with tables of their own grow in number
/// while reads wait on the disk; one thread alone, and threads that share
/// a table, do not.
WalkPlan PlanWalk(const Machine& machine);

}  // namespace quillmark
