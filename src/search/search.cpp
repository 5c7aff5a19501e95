#include "search/search.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/parallel.h"
#include "base/threads.h"
#include "search/dir_pool.h"
#include "search/file_scanner.h"
#include "search/tree.h"

namespace quillmark {

namespace {

// One piece of work: open and list a directory, or scan a run of its files.
struct Task {
  Node* node;
  // The directory to open the task's paths in: the parent for a directory
  // task (null for the root), the directory itself for files.
  std::shared_ptr<Dir> dir;
  bool isDir;
  uint32_t begin = 0, end = 0;  // files: the entries to scan
  uint32_t bucket = 0;          // the directory's bucket its records go to

  Position Where() const {
    return isDir && node->parent ? Position{node->parent, node->index} : Position{node, begin};
  }
};

// Walks and scans the tree on a number of threads; see search.h.
class Search {
 public:
  Search(const SearchOptions& options, int threads)
      : options(options), threads(threads), pool(options.root) {}
  ~Search() { FreeChildren(&root); }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Runs until all work is done and gives the records, or the first
  // failure in walk order.
  bool Walk(TodoList* todos, std::string* err);

 private:
  // Files scanned by one task.
  static constexpr uint32_t kFilesPerTask = 32;

  void Work(FileScanner* scanner);
  void ListDir(Task& task, FileScanner& scanner);
  void ReplacedDir(Task& task, FileScanner& scanner, Slot& slot);
  std::vector<Task> TasksOf(Node* node, const std::shared_ptr<Dir>& dir);
  void ScanFiles(Task& task, FileScanner& scanner);
  void Push(std::vector<Task>& tasks);
  void Fail(Slot& slot, Position where, std::string error);
  bool Skip(const Task& task);

  const SearchOptions& options;
  int threads;
  DirPool pool;
  Node root;
  Slot rootSlot;  // the root's own open

  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Task> stack;
  size_t pending = 0;  // tasks queued or running
  bool hasFailure = false;
  Position firstFailure{nullptr, 0};
  std::atomic<bool> anyFailure{false};
};

bool Search::Walk(TodoList* todos, std::string* err) {
  stack.push_back({&root, nullptr, true});
  pending = 1;
  // As many workers as can be made, up to `threads`; with none made the
  // caller's thread does all the work. The outcome is the same.
  std::vector<std::unique_ptr<FileScanner>> scanners;
  scanners.push_back(std::make_unique<FileScanner>(pool));
  ThreadGroup workers;
  for (int i = 1; i < threads; ++i) {
    auto scanner = std::make_unique<FileScanner>(pool);
    FileScanner* mine = scanner.get();
    if (!workers.Start([this, mine] { Work(mine); })) break;
    scanners.push_back(std::move(scanner));
  }
  Work(scanners[0].get());
  workers.JoinAll();

  bool ok = CollectTodos(&root, &rootSlot, options.pathOrder, todos, err);
  for (auto& scanner : scanners) todos->storage.Absorb(std::move(scanner->storage()));
  return ok;
}

void Search::Work(FileScanner* scanner) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return !stack.empty() || pending == 0; });
    if (stack.empty()) break;
    Task task = std::move(stack.back());
    stack.pop_back();
    lock.unlock();
    if (!Skip(task)) {
      if (task.isDir) {
        ListDir(task, *scanner);
      } else {
        ScanFiles(task, *scanner);
      }
    }
    task.dir.reset();
    lock.lock();
    if (--pending == 0) wake.notify_all();
  }
}

void Search::Push(std::vector<Task>& tasks) {
  if (tasks.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    pending += tasks.size();
    // The first task goes on top.
    for (size_t i = tasks.size(); i-- > 0;) stack.push_back(std::move(tasks[i]));
  }
  if (tasks.size() == 1) {
    wake.notify_one();
  } else {
    wake.notify_all();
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

void Search::ListDir(Task& task, FileScanner& scanner) {
  Node* node = task.node;
  Slot& slot = node->parent ? node->parent->slots[node->index] : rootSlot;
  int fd;
  if (node->parent == nullptr) {
    // The root is listed as "." and opened like any other path.
    fd = pool.Open([&] { return open(options.root.c_str(), kOpenRoot); });
  } else {
    if (options.beforeOpen) options.beforeOpen(node->Path());
    DirPool::Use parent(pool, *task.dir);
    fd = pool.Open([&] {
      if (parent.fd() < 0) {
        errno = parent.error();
        return -1;
      }
      return openat(parent.fd(), node->parent->CName(node->index), kOpenDir);
    });
  }
  if (fd < 0) {
    int errnum = errno;
    if (node->parent != nullptr && (errnum == ENOTDIR || errnum == ELOOP)) {
      ReplacedDir(task, scanner, slot);
    } else {
      Fail(slot, task.Where(), OpenError(node->Path(), errnum));
    }
    return;
  }
  // Reading a directory yields no lines; its entries come next.
  std::shared_ptr<Dir> dir = pool.Adopt(node, fd);
  task.dir.reset();
  if (options.beforeList) options.beforeList(node->Path());
  // Where the listing needs a descriptor of its own (the portable build
  // lists through a duplicate) and none is left, it waits like an open.
  int errnum = 0;
  pool.Open([&] {
    node->entries.clear();
    node->names.clear();
    errnum = ListEntries(fd, node, &scanner.scratch());
    errno = errnum;
    return errnum == 0 ? 0 : -1;
  });
  if (errnum != 0) {
    // Entries that cannot all be read end the run as a directory that
    // cannot be opened does: the failure stands in the directory's own
    // place, before everything below it, and nothing below it is walked.
    pool.Unpin(*dir);
    Fail(slot, task.Where(), ReadError(node->Path(), errnum));
    return;
  }
  node->slots.resize(node->entries.size());
  std::vector<Task> tasks = TasksOf(node, dir);
  pool.Unpin(*dir);
  Push(tasks);
}

// A directory replaced by something else since it was listed: it is opened
// as a file. The hook has seen this path, just before the open that failed.
void Search::ReplacedDir(Task& task, FileScanner& scanner, Slot& slot) {
  Node* node = task.node;
  Node* parent = node->parent;
  std::vector<Todo>& bucket = parent->buckets[task.bucket];
  std::string error;
  DirPool::Use use(pool, *task.dir);
  if (!scanner.ScanFile(use.fd(), parent->CName(node->index), DT_UNKNOWN, node->Path(),
                        &bucket, &error)) {
    Fail(slot, task.Where(), std::move(error));
  }
  slot.bucket = task.bucket;
  slot.count = static_cast<uint32_t>(bucket.size());
  slot.child.reset();
}

// The tasks for the entries of a listed directory, whose Dir `dir` is
// pinned: one for each subdirectory, one for each run of up to
// kFilesPerTask other entries. The file tasks come first, so that a
// directory's descriptor is let go before its subdirectories are walked
// wherever no later subdirectory needs it: a deep tree then holds few
// descriptors. Where results land does not depend on the order.
std::vector<Task> Search::TasksOf(Node* node, const std::shared_ptr<Dir>& dir) {
  std::vector<Task> tasks;
  for (uint32_t i = 0; i < node->entries.size(); ++i) {
    Entry& entry = node->entries[i];
    if (entry.type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dir->fd, node->CName(i), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.type = IFTODT(st.st_mode);
      }
    }
    if (entry.type == DT_DIR) {
      auto child = std::make_unique<Node>();
      child->parent = node;
      child->index = i;
      child->depth = node->depth + 1;
      tasks.push_back({child.get(), dir, true});
      node->slots[i].child = std::move(child);
      continue;
    }
    Task* last = tasks.empty() ? nullptr : &tasks.back();
    if (last && !last->isDir && last->end == i && last->end - last->begin < kFilesPerTask) {
      last->end = i + 1;
    } else {
      tasks.push_back({node, dir, false, i, i + 1});
    }
  }
  // Every task gets a bucket, so that a directory replaced by a file has
  // one for its records too.
  node->buckets.resize(tasks.size());
  for (uint32_t t = 0; t < tasks.size(); ++t) tasks[t].bucket = t;
  std::stable_partition(tasks.begin(), tasks.end(), [](const Task& t) { return !t.isDir; });
  return tasks;
}

void Search::ScanFiles(Task& task, FileScanner& scanner) {
  Node* node = task.node;
  DirPool::Use use(pool, *task.dir);
  const int dirFd = use.fd();
  const std::string path = node->Path();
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
  for (uint32_t k = task.begin; k < task.end; ++k) {
    if (options.beforeOpen) options.beforeOpen(pathOf(k));
    Slot& slot = node->slots[k];
    slot.bucket = task.bucket;
    slot.first = static_cast<uint32_t>(bucket->size());
    std::string error;
    bool ok;
    if (dirFd < 0) {
      // The directory is gone since it was listed; so is the way to it.
      ok = false;
      error = OpenError(pathOf(k), use.error());
    } else {
      ok = scanner.ScanFile(dirFd, node->CName(k), node->entries[k].type, pathOf(k), bucket,
                            &error);
    }
    slot.count = static_cast<uint32_t>(bucket->size()) - slot.first;
    if (!ok) {
      Fail(slot, {node, k}, std::move(error));
      break;  // the rest of this task comes after the failure
    }
  }
  node->buckets[task.bucket].assign(bucket->begin(), bucket->end());
}

// The threads the descriptor limit leaves room for. Each thread may hold
// two descriptors at once (the directory it works in, the file or
// directory it opens) beyond those already open; open directories that no
// thread uses are closed when descriptors run out.
int ThreadsForDescriptors(int threads) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return threads;
  constexpr rlim_t kCounted = 4096;  // with more, a few inherited ones do not matter
  if (limit.rlim_cur >= kCounted) return threads;
  int open = 0;
  for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd) {
    if (fcntl(fd, F_GETFD) != -1) ++open;
  }
  const int room = static_cast<int>(limit.rlim_cur) - open - 1;  // one spare
  return std::clamp(room / 2, 1, threads);
}

}  // namespace

bool search(TodoList* todos, std::string* err, const SearchOptions& options) {
  todos->refs.clear();
  int threads = options.threads;
  if (threads <= 0) threads = CoreCount();
  threads = ThreadsForDescriptors(threads);
  Search search(options, threads);
  return search.Walk(todos, err);
}

}  // namespace quillmark
