#pragma once

// The tasks of the walk: listing one directory, or scanning a run of up
// to 32 files of one directory, and the tasks a listed directory makes.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/work_scheduler.h"
#include "os/os.h"
#include "search/dir_cache.h"
#include "search/file_scanner.h"
#include "search/tree.h"
#include "todo/todo.h"

namespace quillmark {

/// One piece of work: open and list a directory, or scan a run of its
/// files.
struct Task {
  Node* node = nullptr;
  // The directory the task opens its paths in: the parent for a directory
  // task (null for the root), the directory itself for files. Counted in
  // its open tasks until the task ends.
  Node* dir = nullptr;
  bool isDir = false;
  uint32_t begin = 0, end = 0;         // files: the entries to scan
  uint32_t bucket = 0;                 // the directory's bucket its records go to
  std::vector<Todo>* split = nullptr;  // that bucket, of a task split off another
  EarlyRun* early = nullptr;           // files of a directory still listed

  // An early run's entries have no place in name order yet: it stands
  // before them all.
  Position Where() const {
    if (early != nullptr) return {node, 0};
    return isDir && node->parent ? Position{node->parent, node->index} : Position{node, begin};
  }
};

/// The tasks for the entries of the listed directory `node`, open as
/// `dir`: one for each subdirectory, one for each run of up to 32 other
/// entries, files first. Asks the type of an entry the listing did not
/// give, makes the nodes of the subdirectories and a bucket for each task,
/// and sets whether its files' short reads end them (where it has any);
/// with `pathOrder`, whether its names are in path order. Entries scanned
/// in early runs get no task. The directory's count of open tasks grows by
/// those made.
std::vector<Task> TasksOf(Node* node, const FileHandle& dir, bool pathOrder);

/// The run of entries [begin, begin + EarlyRun::kEntries) of `node`, in
/// the order read, with copies of their names and types.
std::unique_ptr<EarlyRun> MakeEarlyRun(const Node& node, uint32_t begin);

/// Scans the regular files of `run`, entries of `node`, opened through
/// `dirs`, into the run's records and results; a file that fails has its
/// error there, and the others are scanned all the same, as their places
/// in name order are not known yet.
void ScanEarlyRun(EarlyRun* run, Node* node, DirCache* dirs, FileScanner* scanner);

/// Gives the runs of a huge directory listed on thread `me` to the other
/// threads as they are read, each a task of its own, from `from` entries
/// on. Where the directory cannot be shared (DirCache::Share), its files
/// wait for the listing's end, which says why.
class EarlyLister : public EarlyRuns {
 public:
  EarlyLister(size_t from, size_t threads, DirCache& dirs, const FileHandle& dir,
              WorkScheduler<Task>& tasks, size_t me)
      : from(from), threads(threads), dirs(dirs), dir(dir), tasks(tasks), me(me) {}
  size_t From() const override { return from; }
  size_t Threads() const override { return threads; }
  void Run(Node* node, uint32_t begin) override;
  /// Once the listing's tasks are made, or it failed: the directory's open
  /// tasks no longer count the listing.
  void Release(Node* node);

 private:
  size_t from, threads;
  DirCache& dirs;
  const FileHandle& dir;
  WorkScheduler<Task>& tasks;
  size_t me;
  bool refused = false;
};

/// Once the walk is done: moves the results of the early runs of the
/// listed `node` into the slots of their entries in name order, each run's
/// records into a bucket of its own, on up to `threads` threads.
void PlaceEarlyRuns(Node* node, size_t threads);

}  // namespace quillmark
