#include "search/search.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/parallel.h"
#include "base/threads.h"
#include "os/os.h"
#include "search/dir_cache.h"
#include "search/file_scanner.h"
#include "search/tree.h"

namespace quillmark {

namespace {

// The most descriptors a thread keeps where the threads share one table:
// its directory, the file it opens, and a few open directories that spare
// it opening them again.
constexpr int kSharedBudget = 8;

// Trees with fewer entries are read back on one thread.
constexpr size_t kParallelEntries = 16384;

int FreeDescriptors(int most);

// One piece of work: open and list a directory, or scan a run of its files.
struct Task {
  Node* node = nullptr;
  // The directory the task opens its paths in: the parent for a directory
  // task (null for the root), the directory itself for files. Counted in
  // its pending tasks until the task ends.
  Node* dir = nullptr;
  bool isDir = false;
  uint32_t begin = 0, end = 0;  // files: the entries to scan
  uint32_t bucket = 0;          // the directory's bucket its records go to
  std::vector<Todo>* split = nullptr;  // that bucket, of a task split off another

  Position Where() const {
    return isDir && node->parent ? Position{node->parent, node->index} : Position{node, begin};
  }
};

// What one thread works with: its open directories, its file scanner, and
// the tasks it made and has not begun, which other threads may take.
struct Worker {
  Worker(const std::string& root, size_t budget, bool alone)
      : dirs(root, budget, alone), scanner(dirs) {}
  DirCache dirs;
  FileScanner scanner;
  std::mutex mutex;
  std::deque<Task> tasks;        // the next to take at the back
  std::atomic<size_t> count{0};  // tasks.size(), for others to see without the mutex
  size_t entries = 0;            // listed by this thread
};

// Walks and scans the tree on a number of threads; see search.h.
class Search {
 public:
  Search(const SearchOptions& options, int threads) : options(options), threads(threads) {}
  ~Search() {
    if (root) FreeChildren(root.get());
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Runs until all work is done and gives the records, or the first
  // failure in walk order.
  bool Walk(TodoList* todos, std::string* err);

 private:
  // Files scanned by one task.
  static constexpr uint32_t kFilesPerTask = 32;
  // A file task that has scanned this many bytes, while some thread waits
  // for work, gives the second half of the files it has left to a task of
  // their own: a directory of large files (one of the kernel's holds 129 MB
  // in 32 files) would keep one thread busy long after the others are done.
  static constexpr uint64_t kSplitBytes = 1 << 20;

  void Work(size_t me);
  bool Take(size_t me, Task* task);
  void ListDir(Task& task, Worker& worker);
  void ReplacedDir(Task& task, Worker& worker, int parentFd, Slot& slot);
  std::vector<Task> TasksOf(Node* node, int fd);
  void ScanFiles(Task& task, Worker& worker);
  void Push(Worker& worker, std::vector<Task>& tasks);
  void SplitOff(Task& task, uint32_t from, Worker& worker);
  void Fail(Slot& slot, Position where, std::string error);
  bool Skip(const Task& task);

  const SearchOptions& options;
  int threads;
  std::unique_ptr<Node> root = std::make_unique<Node>();
  Slot rootSlot;  // the root's own open

  // One for each thread that may run, made before any starts.
  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<size_t> queued{0};   // tasks that wait in any worker's list
  std::atomic<size_t> pending{0};  // tasks queued or running
  std::atomic<int> sleepers{0};    // threads waiting for tasks

  std::mutex mutex;
  std::condition_variable wake;
  std::mutex splitMutex;  // for the directories' split buckets
  int starting = 0;  // workers not yet past their start
  bool hasFailure = false;
  Position firstFailure{nullptr, 0};
  std::atomic<bool> anyFailure{false};
};

bool Search::Walk(TodoList* todos, std::string* err) {
  // Each thread gets a descriptor table of its own where the system gives
  // one: opens and closes then contend on nothing, and a thread's budget
  // is all that its table has free. Where the threads share one, each gets
  // an equal part of what is free in it, and there are no more threads
  // than leave each two.
  const bool ownTables = threads > 1 && PrivateDescriptorTable();
  size_t budget = 0;
  if (threads > 1 && !ownTables) {
    const int free = FreeDescriptors(threads * kSharedBudget);
    threads = std::clamp(free / 2, 1, threads);
    if (threads > 1) budget = static_cast<size_t>(free / threads);
  }
  for (int i = 0; i < threads; ++i) {
    workers.push_back(std::make_unique<Worker>(options.root, budget, threads == 1));
  }
  workers[0]->tasks.push_back({root.get(), nullptr, true});
  workers[0]->count = 1;
  pending = 1;
  queued = 1;
  // As many threads as can be made, up to `threads`; with none made the
  // caller's thread does all the work. The outcome is the same.
  ThreadGroup group;
  for (int i = 1; i < threads; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++starting;
    }
    Worker* mine = workers[i].get();
    const bool started = group.Start([this, i, mine, ownTables] {
      // A worker left in the shared table would take descriptors that the
      // others count as theirs: it does no work.
      const bool ready = !ownTables || PrivateDescriptorTable();
      {
        std::lock_guard<std::mutex> lock(mutex);
        --starting;
      }
      wake.notify_all();
      if (!ready) return;
      Work(static_cast<size_t>(i));
      mine->dirs.CloseAll();
    });
    if (!started) {
      std::lock_guard<std::mutex> lock(mutex);
      --starting;
      break;
    }
  }
  if (ownTables) {
    // The caller's thread opens nothing until every worker has its table:
    // a copy taken later would hold the caller's directories too.
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [&] { return starting == 0; });
  }
  Work(0);
  workers[0]->dirs.CloseAll();
  group.JoinAll();

  // Reading the tree back is spread over the threads once it is big enough
  // to pay for starting them.
  size_t entries = 0;
  for (auto& worker : workers) entries += worker->entries;
  const size_t collectors = entries >= kParallelEntries ? workers.size() : 1;
  bool ok = CollectTodos(root.get(), &rootSlot, options.pathOrder, collectors, todos, err);
  for (auto& worker : workers) todos->storage.Absorb(std::move(worker->scanner.storage()));
  // The tree goes with the records: freeing it here, on one thread, kept
  // every other core waiting, and a command that leaves its records to the
  // process's end leaves the tree too.
  if (ok) {
    todos->Hold(Backing(root.release(), [](void* tree) {
      auto* node = static_cast<Node*>(tree);
      FreeChildren(node);
      delete node;
    }));
  }
  return ok;
}

void Search::Work(size_t me) {
  Worker& worker = *workers[me];
  for (;;) {
    Task task;
    if (!Take(me, &task)) {
      std::unique_lock<std::mutex> lock(mutex);
      sleepers.fetch_add(1);
      wake.wait(lock, [&] { return queued.load() > 0 || pending.load() == 0; });
      sleepers.fetch_sub(1);
      if (pending.load() == 0) return;
      continue;
    }
    if (!Skip(task)) {
      if (task.isDir) {
        ListDir(task, worker);
      } else {
        ScanFiles(task, worker);
      }
    }
    // Once no task is left in a directory, any thread may close it.
    if (task.dir != nullptr && task.dir->pending.fetch_sub(1, std::memory_order_relaxed) == 1) {
      worker.dirs.Done(task.dir);
    }
    if (pending.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(mutex);
      wake.notify_all();
    }
  }
}

// The thread's own latest task: the walk goes on depth first where this
// thread has its directories open. Else the oldest task of another thread:
// the top of the biggest part of the tree it has yet to walk.
bool Search::Take(size_t me, Task* task) {
  {
    Worker& mine = *workers[me];
    std::lock_guard<std::mutex> lock(mine.mutex);
    if (!mine.tasks.empty()) {
      *task = std::move(mine.tasks.back());
      mine.tasks.pop_back();
      mine.count.store(mine.tasks.size(), std::memory_order_relaxed);
      queued.fetch_sub(1);
      return true;
    }
  }
  const size_t n = workers.size();
  for (size_t i = 1; i < n && queued.load() > 0; ++i) {
    Worker& other = *workers[(me + i) % n];
    if (other.count.load(std::memory_order_relaxed) == 0) continue;
    std::lock_guard<std::mutex> lock(other.mutex);
    if (!other.tasks.empty()) {
      *task = std::move(other.tasks.front());
      other.tasks.pop_front();
      other.count.store(other.tasks.size(), std::memory_order_relaxed);
      queued.fetch_sub(1);
      return true;
    }
  }
  return false;
}

void Search::Push(Worker& worker, std::vector<Task>& tasks) {
  if (tasks.empty()) return;
  pending.fetch_add(tasks.size());
  {
    std::lock_guard<std::mutex> lock(worker.mutex);
    // The first task at the back, taken next.
    for (size_t i = tasks.size(); i-- > 0;) worker.tasks.push_back(std::move(tasks[i]));
    worker.count.store(worker.tasks.size(), std::memory_order_relaxed);
  }
  queued.fetch_add(tasks.size());
  // As many threads woken as there are new tasks, at most.
  const size_t idle = static_cast<size_t>(sleepers.load());
  if (idle > 0) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t k = std::min(idle, tasks.size()); k-- > 0;) wake.notify_one();
  }
}

void Search::Fail(Slot& slot, Position where, std::string error) {
  slot.error = std::make_unique<std::string>(std::move(error));
  std::lock_guard<std::mutex> lock(mutex);
  if (!hasFailure || After(firstFailure, where)) firstFailure = where;
  hasFailure = true;
  anyFailure.store(true, std::memory_order_relaxed);
}

// Work after the first failure in walk order cannot change the outcome.
bool Search::Skip(const Task& task) {
  if (!anyFailure.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(mutex);
  return After(task.Where(), firstFailure);
}

void Search::ListDir(Task& task, Worker& worker) {
  Node* node = task.node;
  Slot& slot = node->parent ? node->parent->slots[node->index] : rootSlot;
  DirCache& dirs = worker.dirs;
  int fd;
  int errnum;
  if (node->parent == nullptr) {
    // The root is listed as "." and opened like any other path.
    fd = dirs.Open([&] { return open(options.root.c_str(), kOpenRoot); });
    errnum = errno;
  } else {
    if (options.beforeOpen) options.beforeOpen(node->Path());
    DirCache::Use parent(dirs, task.dir);
    if (parent.fd() < 0) {
      // The way to it is gone, or leads elsewhere, since it was listed.
      Fail(slot, task.Where(), parent.error());
      return;
    }
    fd = dirs.Open([&] { return openat(parent.fd(), node->parent->CName(node->index), kOpenDir); });
    errnum = errno;
    if (fd < 0 && (errnum == ENOTDIR || errnum == ELOOP)) {
      ReplacedDir(task, worker, parent.fd(), slot);
      return;
    }
  }
  if (fd < 0) {
    Fail(slot, task.Where(), OpenError(node->Path(), errnum));
    return;
  }
  std::string error;
  if (!dirs.Adopt(node, fd, &error)) {
    Fail(slot, task.Where(), std::move(error));
    return;
  }
  // Reading a directory yields no lines; its entries come next.
  if (options.beforeList) options.beforeList(node->Path());
  std::vector<Task> tasks;
  int listed = 0;
  {
    DirCache::Use self(dirs, node);
    // Where the listing needs a descriptor of its own (the portable build
    // lists through a duplicate), it makes room for it like an open.
    dirs.Open([&] {
      node->entries.clear();
      node->names.clear();
      listed = ListEntries(self.fd(), node, &worker.scanner.scratch());
      errno = listed;
      return listed == 0 ? 0 : -1;
    });
    if (listed == 0) {
      node->slots.resize(node->entries.size());
      worker.entries += node->entries.size();
      tasks = TasksOf(node, self.fd());
    }
  }
  if (listed != 0) {
    // Entries that cannot all be read end the run as a directory that
    // cannot be opened does: the failure stands in the directory's own
    // place, before everything below it, and nothing below it is walked.
    dirs.Done(node);
    Fail(slot, task.Where(), ReadError(node->Path(), listed));
    return;
  }
  if (tasks.empty()) dirs.Done(node);
  Push(worker, tasks);
}

// A directory replaced by something else since it was listed: it is opened
// as a file. The hook has seen this path, just before the open that failed.
void Search::ReplacedDir(Task& task, Worker& worker, int parentFd, Slot& slot) {
  Node* node = task.node;
  Node* parent = node->parent;
  std::vector<Todo>& bucket = parent->buckets[task.bucket];
  std::string error;
  if (!worker.scanner.ScanFile(parentFd, parent->CName(node->index), DT_UNKNOWN, node->Path(),
                               &bucket, &error)) {
    Fail(slot, task.Where(), std::move(error));
  }
  slot.bucket = task.bucket;
  slot.count = static_cast<uint32_t>(bucket.size());
  slot.child.reset();
}

// The tasks for the entries of a listed directory, open as `fd`: one for
// each subdirectory, one for each run of up to kFilesPerTask other
// entries. The file tasks come first, so that a directory is let go before
// its subdirectories are walked wherever no later subdirectory needs it: a
// deep tree then holds few descriptors. Where results land does not depend
// on the order.
std::vector<Task> Search::TasksOf(Node* node, int fd) {
  std::vector<Task> tasks;
  for (uint32_t i = 0; i < node->entries.size(); ++i) {
    Entry& entry = node->entries[i];
    if (entry.type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, node->CName(i), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.type = IFTODT(st.st_mode);
      }
    }
    if (entry.type == DT_DIR) {
      auto child = std::make_unique<Node>();
      child->parent = node;
      child->index = i;
      child->depth = node->depth + 1;
      tasks.push_back({child.get(), node, true});
      node->slots[i].child = std::move(child);
      continue;
    }
    Task* last = tasks.empty() ? nullptr : &tasks.back();
    if (last && !last->isDir && last->end == i && last->end - last->begin < kFilesPerTask) {
      last->end = i + 1;
    } else {
      tasks.push_back({node, node, false, i, i + 1});
    }
  }
  // Every task gets a bucket, so that a directory replaced by a file has
  // one for its records too.
  node->buckets.resize(tasks.size());
  for (uint32_t t = 0; t < tasks.size(); ++t) tasks[t].bucket = t;
  // Asked while the entries are in the cache, not when the tree is read.
  if (options.pathOrder) node->namesInPathOrder = NamesInPathOrder(*node);
  std::stable_partition(tasks.begin(), tasks.end(), [](const Task& t) { return !t.isDir; });
  node->pending.store(static_cast<uint32_t>(tasks.size()), std::memory_order_relaxed);
  return tasks;
}

void Search::ScanFiles(Task& task, Worker& worker) {
  Node* node = task.node;
  DirCache::Use use(worker.dirs, node);
  const int dirFd = use.fd();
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
    if (dirFd < 0) {
      // The directory is gone, or replaced, since it was listed.
      ok = false;
      error = use.error();
    } else {
      ok = scanner.ScanFile(dirFd, node->CName(k), node->entries[k].type, pathOf(k), bucket,
                            &error);
    }
    slot.count = static_cast<uint32_t>(bucket->size()) - slot.first;
    if (!ok) {
      Fail(slot, {node, k}, std::move(error));
      break;  // the rest of this task comes after the failure
    }
    if (task.end - k >= 3 && scanner.scanned() - scannedBefore >= kSplitBytes &&
        sleepers.load(std::memory_order_relaxed) > 0) {
      SplitOff(task, k + 1 + (task.end - k - 1) / 2, worker);
      scannedBefore = scanner.scanned();
    }
  }
  std::vector<Todo>& out = task.split ? *task.split : node->buckets[task.bucket];
  out.assign(bucket->begin(), bucket->end());
}

// Makes the files of `task` from `from` on a task of their own, with a
// bucket of its own, that any thread may take; `task` now ends before
// them.
void Search::SplitOff(Task& task, uint32_t from, Worker& worker) {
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
  node->pending.fetch_add(1, std::memory_order_relaxed);
  Push(worker, rest);
}

// The descriptors that can still be opened, counted up to `most` by
// opening them: whatever is open already, inherited or not, is left out,
// at any limit.
int FreeDescriptors(int most) {
  std::vector<int> held;
  int first = -1;
  for (int fd = 0; fd < 3 && first < 0; ++fd) first = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (first < 0) first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (first >= 0) held.push_back(first);
  while (first >= 0 && static_cast<int>(held.size()) < most) {
    const int fd = fcntl(first, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    held.push_back(fd);
  }
  for (int fd : held) close(fd);
  return static_cast<int>(held.size());
}

}  // namespace

bool search(TodoList* todos, std::string* err, const SearchOptions& options) {
  todos->refs.clear();
  int threads = options.threads;
  if (threads <= 0) threads = CoreCount();
  Search search(options, threads);
  return search.Walk(todos, err);
}

}  // namespace quillmark
