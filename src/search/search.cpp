#include "search/search.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/thread_policy.h"
#include "base/threads.h"
#include "base/work_scheduler.h"
#include "os/os.h"
#include "search/dir_cache.h"
#include "search/file_scanner.h"
#include "search/tree.h"
#include "search/walk_plan.h"
#include "search/walk_tasks.h"
#include "search/walk_threads.h"

namespace quillmark {

namespace {

// What one thread works with: its open directories within its share of
// descriptors, and its file scanner.
struct Worker {
  Worker(size_t index, const std::string& root, size_t budget, bool alone)
      : index(index), dirs(root, budget, alone), scanner(dirs) {}
  size_t index;  // its list in the scheduler
  DirCache dirs;
  FileScanner scanner;
  size_t entries = 0;  // listed by this thread
  DiskWaitWatch diskWaits;
  std::vector<Node*> early;  // directories it listed, with early runs
};

// Walks and scans the tree on a number of threads; see search.h.
class Search {
 public:
  explicit Search(const SearchOptions& options) : options(options) {}
  ~Search() {
    if (root) FreeChildren(root.get());
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Runs until all work is done and gives the records, or the first
  // failure in walk order.
  bool Walk(TodoList* todos, std::string* err);

 private:
  // A file task that has scanned this many bytes, while some thread waits
  // for work, gives the second half of the files it has left to a task of
  // their own: a directory of large files (one of the kernel's holds 129 MB
  // in 32 files) would keep one thread busy long after the others are done.
  static constexpr uint64_t kSplitBytes = 1 << 20;

  void RunWorkers();
  void Grown();
  void Work(size_t me);
  void ListDir(Task& task, Worker& worker);
  bool OpenDir(Task& task, Worker& worker, Slot& slot, Descriptor* dir);
  void ReplacedDir(Task& task, Worker& worker, const FileHandle& parentDir, Slot& slot);
  void ScanFiles(Task& task, Worker& worker);
  void SplitOff(Task& task, uint32_t from, size_t me);
  void Fail(Slot& slot, Position where, std::string error);
  bool Skip(const Task& task);
  bool Collect(TodoList* todos, std::string* err);

  const SearchOptions& options;
  std::unique_ptr<Node> root = std::make_unique<Node>();
  Slot rootSlot;  // the root's own open

  WalkPlan plan;
  // One for each thread that may run: those the walk starts with, made
  // before any starts, and those added while it runs, made by each.
  std::vector<std::unique_ptr<Worker>> workers;
  std::unique_ptr<ThreadGrower> grower;  // where the walk may add threads
  std::unique_ptr<WorkScheduler<Task>> tasks;

  std::mutex failureMutex;  // for the first failure
  std::mutex splitMutex;    // for the directories' split buckets
  bool hasFailure = false;
  Position firstFailure{nullptr, 0};
  std::atomic<bool> anyFailure{false};
  ThreadRoom room;  // which threads may start
};

// The walk: plan it, run it, read its tree back.
bool Search::Walk(TodoList* todos, std::string* err) {
  plan = PlanWalk(ProbeMachine(options.threads));
  room.Limit(plan.threads > 1 && AddressSpaceLimited());
  workers.resize(plan.mostThreads);
  for (int i = 0; i < plan.threads; ++i) {
    workers[i] = std::make_unique<Worker>(i, options.root, plan.budget, plan.alone());
  }
  tasks = std::make_unique<WorkScheduler<Task>>(plan.threads, plan.mostThreads);
  std::vector<Task> first = {{root.get(), nullptr, true}};
  tasks->Push(0, first);
  RunWorkers();
  for (auto& worker : workers) {
    if (!worker) continue;
    for (Node* node : worker->early) PlaceEarlyRuns(node, static_cast<size_t>(plan.threads));
  }
  const bool ok = Collect(todos, err);
  // The tree goes with the records: freeing it here, on one thread, kept
  // every other core waiting.
  if (ok) todos->Hold(TreeBacking(std::move(root)));
  return ok;
}

// Runs Work on as many threads as can be made, up to the plan's; with none
// made the caller's thread does all the work. The outcome is the same.
void Search::RunWorkers() {
  StartLine start;
  ThreadGroup group;
  if (plan.mostThreads > plan.threads) {
    const size_t more = static_cast<size_t>(plan.mostThreads - plan.threads);
    grower = std::make_unique<ThreadGrower>(more, &room, [this] { Grown(); });
    if (!grower->Start(start)) grower.reset();
  }
  for (size_t i = 1; i < static_cast<size_t>(plan.threads); ++i) {
    start.Expect();
    Worker* mine = workers[i].get();
    const bool ownTables = plan.ownTables;
    auto run = [this, i, mine, ownTables, &start] {
      // A worker left in the shared table would take descriptors that the
      // others count as theirs: it does no work.
      const bool ready = !ownTables || PrivateDescriptorTable();
      start.Arrived();
      if (!ready) return;
      Work(i);
      mine->dirs.CloseAll();
    };
    const bool started = room.Make(kWorkerStack, [&] { return group.Start(run); });
    if (!started) {
      start.Arrived();
      break;
    }
  }
  // The caller's thread opens nothing until every worker has its table: a
  // copy taken later would hold the caller's directories too.
  if (plan.ownTables) start.AwaitAll();
  Work(0);
  workers[0]->dirs.CloseAll();
  group.JoinAll();
  if (grower) grower->Stop();
}

// A thread added to the walk: a table of its own, copied from its maker's,
// which holds none of the walk's descriptors, a list in the scheduler and
// a worker, then the same work as the others.
void Search::Grown() {
  if (!PrivateDescriptorTable()) return;
  const size_t me = tasks->Join();
  if (me == tasks->MostThreads()) return;
  workers[me] = std::make_unique<Worker>(me, options.root, plan.budget, false);
  Work(me);
  workers[me]->dirs.CloseAll();
}

// Reading the tree back is spread over the threads once it is big enough
// to pay for starting them.
bool Search::Collect(TodoList* todos, std::string* err) {
  // Only the threads the walk started with read the tree back: they are
  // one a core.
  size_t entries = 0;
  for (auto& worker : workers) entries += worker ? worker->entries : 0;
  const size_t collectors = AllThreadsFor(entries, static_cast<size_t>(plan.threads));
  const bool ok = CollectTodos(root.get(), &rootSlot, options.pathOrder, collectors, todos, err);
  for (auto& worker : workers) {
    if (worker) todos->storage.Absorb(std::move(worker->scanner.storage()));
  }
  return ok;
}

void Search::Work(size_t me) {
  Worker& worker = *workers[me];
  if (grower) worker.diskWaits.Begin();
  for (Task task; tasks->Next(me, &task); tasks->Done()) {
    const auto began = grower ? DiskWaitWatch::Clock::now() : DiskWaitWatch::Clock::time_point();
    // A thread has its buffers as it starts its first task, the caller's as
    // any memory is had; another that cannot have them leaves its share,
    // this task first, to the others.
    if (me != 0 && !room.Start(worker.scanner)) {
      tasks->Leave(me, task);
      return;
    }
    if (!Skip(task)) {
      if (task.isDir) {
        ListDir(task, worker);
      } else if (task.early) {
        ScanEarlyRun(task.early, task.node, &worker.dirs, &worker.scanner);
      } else {
        ScanFiles(task, worker);
      }
    }
    // Once no task is left in a directory, any thread may close it.
    if (task.dir != nullptr && task.dir->openTasks.fetch_sub(1, std::memory_order_relaxed) == 1) {
      worker.dirs.Done(task.dir);
    }
    // A task that waited on the disk, where others wait to be taken, asks
    // for another thread.
    const bool waited =
        grower && (options.taskWaited ? options.taskWaited() : worker.diskWaits.Waited(began));
    if (waited && tasks->AnyQueued()) grower->Ask();
  }
}

void Search::Fail(Slot& slot, Position where, std::string error) {
  slot.error = std::make_unique<std::string>(std::move(error));
  std::lock_guard<std::mutex> lock(failureMutex);
  if (!hasFailure || After(firstFailure, where)) firstFailure = where;
  hasFailure = true;
  anyFailure.store(true, std::memory_order_relaxed);
}

// Work after the first failure in walk order cannot change the outcome.
bool Search::Skip(const Task& task) {
  if (!anyFailure.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(failureMutex);
  return After(task.Where(), firstFailure);
}

// Opens the directory of a directory task into *dir. False where it is
// done with: failed (in `slot`), or replaced by a file and scanned as one.
bool Search::OpenDir(Task& task, Worker& worker, Slot& slot, Descriptor* dir) {
  Node* node = task.node;
  DirCache& dirs = worker.dirs;
  SysError e;
  if (node->parent == nullptr) {
    // The root is listed as "." and opened like any other path.
    e = dirs.Open([&](FileHandle* out) { return OpenDirectoryPath(options.root, out); }, dir);
  } else {
    if (options.beforeOpen) options.beforeOpen(node->Path());
    DirCache::Use parent(dirs, task.dir);
    if (!parent.ok()) {
      // The way to it is gone, or leads elsewhere, since it was listed.
      Fail(slot, task.Where(), parent.error());
      return false;
    }
    const char* name = node->parent->CName(node->index);
    e = dirs.Open([&](FileHandle* out) { return OpenDirectoryAt(parent.handle(), name, out); },
                  dir);
    if (e.kind == SysError::Kind::kNotDirectory || e.kind == SysError::Kind::kLink) {
      ReplacedDir(task, worker, parent.handle(), slot);
      return false;
    }
  }
  if (e) {
    Fail(slot, task.Where(), OpenError(node->Path(), e));
    return false;
  }
  return true;
}

void Search::ListDir(Task& task, Worker& worker) {
  Node* node = task.node;
  Slot& slot = node->parent ? node->parent->slots[node->index] : rootSlot;
  DirCache& dirs = worker.dirs;
  Descriptor dir;
  if (!OpenDir(task, worker, slot, &dir)) return;
  dirs.Adopt(node, std::move(dir));
  // Reading a directory yields no lines; its entries come next.
  if (options.beforeList) options.beforeList(node->Path());
  std::vector<Task> made;
  SysError listed;
  std::string shareError;
  {
    DirCache::Use self(dirs, node);
    EarlyLister lister(options.earlyFrom, static_cast<size_t>(plan.threads), dirs, self.handle(),
                       *tasks, worker.index);
    // Where the listing needs a descriptor of its own (the portable build
    // lists through a duplicate), it makes room for it like an open.
    listed = dirs.WithRoom([&] {
      node->entries.clear();
      node->names.clear();
      const bool runs = plan.threads > 1 && !options.beforeOpen && !node->early;  // not a retry
      return ListEntries(self.handle(), node, &worker.scanner.scratch(), runs ? &lister : nullptr);
    });
    if (!listed && node->early) worker.early.push_back(node);
    if (!listed) {
      node->slots.resize(node->entries.size());
      worker.entries += node->entries.size();
      made = TasksOf(node, self.handle(), options.pathOrder);
      // This thread keeps the first task for itself; the others may be
      // taken elsewhere, and the directory opened again there.
      if (made.size() > 1 && !dirs.Share(node, self.handle(), &shareError)) made.clear();
    }
    lister.Release(node);
  }
  if (!shareError.empty()) {
    dirs.Done(node);
    Fail(slot, task.Where(), std::move(shareError));
    return;
  }
  if (listed) {
    // Entries that cannot all be read end the run as a directory that
    // cannot be opened does: the failure stands in the directory's own
    // place, before everything below it, and nothing below it is walked.
    dirs.Done(node);
    Fail(slot, task.Where(), ReadError(node->Path(), listed));
    return;
  }
  if (made.empty()) dirs.Done(node);
  // The first is this thread's next task, where the directory is open.
  tasks->Push(worker.index, made, WorkScheduler<Task>::kTakesFirst);
}
// A directory replaced by something else since it was listed: it is opened
// as a file. The hook has seen this path, just before the open that failed.
void Search::ReplacedDir(Task& task, Worker& worker, const FileHandle& parentDir, Slot& slot) {
  Node* node = task.node;
  Node* parent = node->parent;
  std::vector<Todo>& bucket = parent->buckets[task.bucket];
  std::string error;
  if (!worker.scanner.ScanFile(parentDir, parent->CName(node->index), EntryType::kUnknown,
                               node->Path(), &bucket, &error)) {
    Fail(slot, task.Where(), std::move(error));
  }
  slot.bucket = task.bucket;
  slot.count = static_cast<uint32_t>(bucket.size());
  slot.child.reset();
}

void Search::ScanFiles(Task& task, Worker& worker) {
  Node* node = task.node;
  DirCache::Use use(worker.dirs, node);
  const std::string path = node->Path();
  FileScanner& scanner = worker.scanner;
  // Records are gathered in the thread's own growing list, which keeps its
  // room from task to task, and moved to the bucket in one piece at the
  // end: a few allocations a task, not one each time a bucket grows.
  std::vector<Todo>* bucket = &scanner.gathered();
  bucket->clear();
  std::string childPath;  // the path of the file at hand
  auto pathOf = [&](uint32_t k) -> const std::string& {
    node->ChildPath(path, k, &childPath);
    return childPath;
  };
  uint64_t scannedBefore = scanner.scanned();
  for (uint32_t k = task.begin; k < task.end; ++k) {
    if (options.beforeOpen) options.beforeOpen(pathOf(k));
    Slot& slot = node->slots[k];
    slot.bucket = task.bucket;
    slot.first = static_cast<uint32_t>(bucket->size());
    std::string error;
    bool ok;
    if (!use.ok()) {
      // The directory is gone, or replaced, since it was listed.
      ok = false;
      error = use.error();
    } else {
      ok = scanner.ScanFile(use.handle(), node->CName(k), node->entries[k].type, pathOf(k), bucket,
                            &error, node->shortReadIsEnd);
    }
    slot.count = static_cast<uint32_t>(bucket->size()) - slot.first;
    if (!ok) {
      Fail(slot, {node, k}, std::move(error));
      break;  // the rest of this task comes after the failure
    }
    // The files left to another thread are opened in the directory there:
    // where it cannot be told apart from another, they stay here.
    if (task.end - k >= 3 && scanner.scanned() - scannedBefore >= kSplitBytes && tasks->AnyIdle() &&
        worker.dirs.Share(node, use.handle(), &error)) {
      SplitOff(task, k + 1 + (task.end - k - 1) / 2, worker.index);
      scannedBefore = scanner.scanned();
    }
  }
  std::vector<Todo>& out = task.split ? *task.split : node->buckets[task.bucket];
  out.assign(bucket->begin(), bucket->end());
}

// Makes the files of `task` from `from` on a task of their own, with a
// bucket of its own, that any thread may take; `task` now ends before
// them.
void Search::SplitOff(Task& task, uint32_t from, size_t me) {
  Node* node = task.node;
  std::vector<Task> rest = {{node, node, false, from, task.end}};
  {
    std::lock_guard<std::mutex> lock(splitMutex);
    rest[0].bucket = static_cast<uint32_t>(node->buckets.size() + node->splitBuckets.size());
    node->splitBuckets.push_back(std::make_unique<std::vector<Todo>>());
    rest[0].split = node->splitBuckets.back().get();
  }
  task.end = from;
  // Counted in the directory's tasks before any thread can end it.
  node->openTasks.fetch_add(1, std::memory_order_relaxed);
  tasks->Push(me, rest);
}

}  // namespace

bool search(TodoList* todos, std::string* err, const SearchOptions& options) {
  todos->refs.clear();
  Search search(options);
  return search.Walk(todos, err);
}

}  // namespace quillmark
