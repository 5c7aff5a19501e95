#pragma once

// How many threads a piece of work gets: the one place that decides it.
// Every parallel part of the program (the walk, reading its tree back, the
// sorts, the formatting of rows) asks here, so that a limit on cores or a
// change of what pays is made once.

#include <cstddef>

namespace quillmark {

/// The most threads that pay: past this, more threads contend for the
/// same page cache and directory locks and save no time (measured on the
/// kernel tree and a tree of small files, bench/README.md).
inline constexpr int kMaxWorkers = 16;

/// The most threads a walk runs while its reads wait on the disk (a page
/// cache that does not hold the tree): a thread blocked on a read holds
/// its core idle, so that the reads in flight, not the cores, bound the
/// walk. With 64 in flight a tree of small files read from a cold cache
/// took a third of the time it took with one thread a core, on 5 cores
/// (bench/README.md, the cold mode).
inline constexpr int kMostWalkThreads = 64;

/// Work on fewer items than this stays on one thread: starting a thread
/// and handing it a share costs tens of microseconds, which a share of
/// fewer records (a few nanoseconds each to sort, measure or read back)
/// does not win back.
inline constexpr size_t kParallelItems = 1 << 14;

/// The threads the process may use at once: the cores it may run on
/// (which taskset can narrow), at least 1 and at most kMaxWorkers.
int CoreCount();

/// The threads for work on `items` items of about equal cost, where each
/// thread must have at least `perThread` of them to pay for itself: at
/// least 1, at most `most` (CoreCount() where not given).
size_t ThreadsFor(size_t items, size_t perThread, size_t most);
size_t ThreadsFor(size_t items, size_t perThread = kParallelItems);

/// The threads for work on `items` items that is spread over `threads`
/// threads made once for all of it (the walk's, or those of a listing's
/// windows): all of them from kParallelItems items on, where the work pays
/// for starting them, else 1.
size_t AllThreadsFor(size_t items, size_t threads);

}  // namespace quillmark
