#pragma once

// The search: walks the tree below a directory and turns every annotation
// in it into a record.
//
//   TodoList found;
//   std::string err;
//   if (!search(&found, &err)) Fatal(io, err);
//   for (const Todo& todo : found) ...
//
// How the work is shared. The walk is split into tasks (search/walk_tasks.h):
// listing one directory, or scanning a run of up to 32 files of one
// directory, shared out among the threads by base/work_scheduler.h. Each
// thread takes the task it made last, so that its walk stays depth first
// where it has its directories open; a thread without tasks takes the
// oldest task of another, the top of the biggest part of the tree left
// there. Listing a directory makes its tasks: its files first, then its
// subdirectories in walk order; a directory is let go once no task needs
// it. The threads, whether each has a descriptor table of its own
// (os/os.h), so that opens and closes on one thread do not wait on the
// others, and each thread's share of descriptors are planned before the
// walk (search/walk_plan.h); where each has a table of its own, threads
// are added while reads wait on the disk, so that more of them are in
// flight than there are cores (search/walk_threads.h). Each thread keeps
// its own open directories and opens again those it needs
// (search/dir_cache.h), every descriptor
// it holds counted in its share (search/descriptor_budget.h). A task that
// scans files keeps their records in a bucket of the directory, one per
// task, and each file's slot in the tree (search/tree.h) says where in the
// bucket they lie, or holds the failure at that path. Once no task is
// left, the results are read from the tree in walk order
// (search/collect.h): the outcome does not depend on which thread did
// what, or when.
//
// A failure does not stop the threads at once: work that comes after the
// first failure seen so far in walk order is skipped, work before it goes
// on, since an earlier failure may still turn up there.

#include <functional>
#include <string>

#include "search/collect.h"
#include "todo/todo.h"


namespace quillmark {

/// Options of one search. The defaults are what the program uses.
struct SearchOptions {
  /// The directory to walk; listed as "." and the paths below it relative
  /// to it.
  std::string root = ".";
  /// Threads that scan files; 0 for one per core. The records, their order
  /// and the error are the same for any number.
  int threads = 0;
  /// Gives the records in byte order of their paths (the records of one
  /// file in line order) instead of walk order: the order a listing by file
  /// sorts them into, read off the tree for nothing. The two differ where
  /// a directory's name begins a sibling's name followed by a byte below
  /// "/": the walk lists "a" and what it holds before "a.txt".
  bool pathOrder = false;
  /// Called with each path as listed, just before it is opened. A test seam:
  /// it lets a test change the tree between the listing and the open.
  std::function<void(const std::string& path)> beforeOpen;
  /// Called with the path of each directory once it is open, just before
  /// its entries are read. A test seam: it lets a test remove the
  /// directory then, so that reading its entries fails.
  std::function<void(const std::string& path)> beforeList;
  /// Called after each task of a walk that may add threads while its reads
  /// wait on the disk, in place of the look at the clock and at the
  /// thread's disk reads: true says that the task waited. A test seam: it
  /// lets a test add threads to a walk of a tree in the page cache.
  std::function<bool()> taskWaited;
  /// A directory that has this many entries read before its listing ends
  /// has its files scanned while the rest are read, on the other threads
  /// of the walk, in runs taken in the order read; their records go to
  /// their places in name order when the walk is done. Lowered by tests.
  size_t earlyFrom = 16384;
};

/// Walks `options.root` depth first, entries of each directory in byte order
/// of their names, without following symbolic links, and scans every path
/// it lists (following links) for annotations. On success fills *todos with
/// the records in walk order (or path order, see SearchOptions) and the
/// storage behind them, and returns
/// true. On failure returns false, leaves *todos without records and sets
/// *err to the first failure in walk order:
///   - "open PATH: reason" when a listed path cannot be opened, or a
///     directory on the way to it cannot be opened again;
///   - "open PATH: directory replaced during the walk" when a directory
///     opened again is not the one listed there;
///   - "read PATH: reason" when a read of a file, or of a directory's
///     entries, fails after its open;
///   - "PATH:LINE: parsing time ..." when a timestamp does not fit Format.
/// Named pipes and devices are listed but not read, so a search never
/// blocks on one.
[[nodiscard]] bool search(TodoList* todos, std::string* err, const SearchOptions& options = {});

}  // namespace quillmark
