#include "command/search.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "command/fatal.h"
#include "command/match.h"
#include "command/timestamp.h"
#include "command/utf8.h"

namespace command {

// ---------------------------------------------------------------------------
// Line scanning

// Every byte of the tree passes through here, so it compares 16 positions at
// a time: a position is a candidate when it holds "T" and the byte four
// further on holds "(", which is rare in ordinary text; candidates are then
// checked whole.
const char* FindTodo(const char* p, size_t n) {
  if (n < 5) return nullptr;
  const char* const last = p + n - 5;  // the last position a match can start
  const char* at = p;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8('T');
  const __m128i fifth = _mm_set1_epi8('(');
  for (; at + 16 <= last + 1; at += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(e, fifth))));
    while (mask != 0) {
      const char* candidate = at + __builtin_ctz(mask);
      if (std::memcmp(candidate + 1, "ODO", 3) == 0) return candidate;
      mask &= mask - 1;
    }
  }
#endif
  for (; at <= last; ++at) {
    if (at[0] == 'T' && std::memcmp(at, "TODO(", 5) == 0) return at;
  }
  return nullptr;
}

LineScanner::LineScanner(size_t readSize)
    : readSize(readSize), buffer(readSize + kMaxLine + 8) {}

bool LineScanner::ScanFd(int fd, const Sink& sink) {
  return Scan(
      [fd](char* buf, size_t size) -> long {
        for (;;) {
          ssize_t n = ::read(fd, buf, size);
          if (n < 0 && errno == EINTR) continue;
          return static_cast<long>(n);
        }
      },
      sink);
}

bool LineScanner::Scan(const Reader& read, const Sink& sink) {
  static constexpr std::string_view kLiteral = "TODO(";
  char* const buf = buffer.data();

  // buf[0, kept) holds what an earlier read left: the current line from its
  // first "TODO(" on (when `pending`), or the last few bytes of the line,
  // in which a "TODO(" cut by the read may begin. `base` is the file offset
  // of buf[0] and `lineStart` that of the current line.
  size_t kept = 0;
  uint64_t base = 0;
  uint64_t lineStart = 0;
  bool pending = false;  // the current line holds "TODO(" from buf[0] on
  bool tooLong = false;  // the current line is longer than kMaxLine

  auto emit = [&](const char* begin, const char* end) {
    if (end > begin && end[-1] == '\r') --end;
    return sink(std::string_view(begin, static_cast<size_t>(end - begin)), lineStart);
  };

  for (;;) {
    long got = read(buf + kept, readSize);
    if (got < 0) return true;  // a failed read ends the file silently
    if (got == 0) break;
    const size_t len = kept + static_cast<size_t>(got);
    // Where the bytes not yet looked at begin. Kept bytes of a pending line
    // hold no line feed; kept tail bytes are searched again for "TODO(".
    size_t p = pending ? kept : 0;
    size_t hit = 0;  // with `pending`: where the line's first "TODO(" is
    while (p < len) {
      if (tooLong || pending) {
        auto* lf = static_cast<char*>(std::memchr(buf + p, '\n', len - p));
        if (lf == nullptr) {
          if (!tooLong && base + len - lineStart > kMaxLine) {
            tooLong = true;
            pending = false;
          }
          p = len;
          break;
        }
        size_t at = static_cast<size_t>(lf - buf);
        if (pending && base + at - lineStart <= kMaxLine && !emit(buf + hit, lf)) return false;
        pending = tooLong = false;
        lineStart = base + at + 1;
        p = at + 1;
        continue;
      }
      const char* found = FindTodo(buf + p, len - p);
      size_t until = found ? static_cast<size_t>(found - buf) : len;
      // The line start of the hit, or of the text left over.
      auto* lf = static_cast<const char*>(memrchr(buf + p, '\n', until - p));
      if (lf != nullptr) lineStart = base + static_cast<size_t>(lf - buf) + 1;
      if (found == nullptr) {
        p = len;
        break;
      }
      pending = true;
      hit = until;
      p = until + kLiteral.size();
    }

    // Keep what the next read continues.
    size_t from;
    if (pending) {
      from = hit;
    } else if (tooLong) {
      from = len;
    } else {
      uint64_t lineBytes = base + len - lineStart;
      from = len - static_cast<size_t>(std::min<uint64_t>({lineBytes, kLiteral.size() - 1, len}));
    }
    kept = len - from;
    if (kept > 0 && from > 0) std::memmove(buf, buf + from, kept);
    base += from;
    if (pending) hit = 0;
  }
  // Text after the last line feed is a last line.
  if (pending && base + kept - lineStart <= kMaxLine) return emit(buf, buf + kept);
  return true;
}

// ---------------------------------------------------------------------------
// The walk and the scan of each file

namespace {

constexpr int kOpenFile = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string OpenError(const std::string& path, int errnum) {
  return "open " + path + ": " + ErrorText(errnum);
}

// An open directory descriptor, closed when the last user lets go: the walk
// and the files waiting to be scanned share it.
struct Dir {
  explicit Dir(int fd) : fd(fd) {}
  ~Dir() { close(fd); }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  const int fd;
};

// The number of the line that starts at `offset` in the open file `fd`.
uint64_t LineNumber(int fd, uint64_t offset) {
  uint64_t line = 1;
  char buf[65536];
  uint64_t at = 0;
  while (at < offset) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, offset - at));
    ssize_t n = pread(fd, buf, want, static_cast<off_t>(at));
    if (n <= 0) break;
    line += static_cast<uint64_t>(std::count(buf, buf + n, '\n'));
    at += static_cast<uint64_t>(n);
  }
  return line;
}

// What scanning files needs and keeps: one reader, and the storage that the
// records' texts go to. One per thread.
struct FileScanner {
  LineScanner lines;
  TextStorage storage;
  const SearchOptions* options = nullptr;

  // Opens `name` in `dirFd` (following links), reads it and appends its
  // records to *out. Returns false with *err set when the file cannot be
  // opened or holds a bad timestamp. A function of the path alone: nothing
  // else of the search is read or changed.
  bool Scan(int dirFd, const char* name, const std::string& path, bool regular,
            std::vector<Todo>* out, std::string* err);
};

bool FileScanner::Scan(int dirFd, const char* name, const std::string& path, bool regular,
                       std::vector<Todo>* out, std::string* err) {
  if (options->beforeOpen) options->beforeOpen(path);
  int fd = openat(dirFd, name, kOpenFile);
  if (fd < 0) {
    *err = OpenError(path, errno);
    return false;
  }
  if (!regular) {
    // Pipes and devices may never end or may block: they are opened, not
    // read. A directory reached through a link yields no lines either.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return true;
    }
  }
  std::string_view file;  // the path in storage, once a record needs it
  bool ok = lines.ScanFd(fd, [&](std::string_view text, uint64_t lineStart) {
    LineMatch m;
    if (!MatchLine(text, &m)) return true;
    std::string_view stamp = text.substr(m.timestampBegin, m.timestampEnd - m.timestampBegin);
    Timestamp timestamp;
    std::string parseError;
    if (!ParseTimestamp(stamp, &timestamp, &parseError)) {
      *err = path + ":" + std::to_string(LineNumber(fd, lineStart)) + ": " + parseError;
      return false;
    }
    if (file.empty()) file = storage.Add(path);
    std::string_view user = storage.Add(text.substr(m.userBegin, m.userEnd - m.userBegin));
    std::string_view message =
        storage.Add(utf8::TrimSpace(text.substr(m.msgBegin, m.msgEnd - m.msgBegin)));
    out->emplace_back(user, file, message, timestamp, text[m.priorityAt] - '0');
    return true;
  });
  close(fd);
  return ok;
}

// A run of listed paths in walk order, scanned as one piece of work. An
// entry with `error` set failed already in the walk.
struct Batch {
  struct Item {
    std::shared_ptr<Dir> dir;
    uint32_t nameAt;  // in `names`
    bool regular;
    std::string path;
    std::string error;
  };
  size_t seq = 0;
  std::string names;  // NUL-terminated names of the items
  std::vector<Item> items;
  // Results: the records of the items in order, up to the first failure,
  // go to *sink: `records`, or the list of all records when batches are
  // scanned one after another in walk order.
  std::vector<Todo> records;
  std::vector<Todo>* sink = &records;
  bool failed = false;
  std::string error;

  void Run(FileScanner& scanner) {
    for (const Item& item : items) {
      if (!item.error.empty()) {
        error = item.error;
      } else if (scanner.Scan(item.dir->fd, names.data() + item.nameAt, item.path, item.regular,
                              sink, &error)) {
        continue;
      }
      failed = true;
      break;
    }
    items.clear();  // lets go of the directories
    names.clear();
  }
};

// Scans batches on worker threads and hands back the results in walk order.
// With one thread everything runs on the caller's thread.
class Pool {
 public:
  Pool(int threads, const SearchOptions& options);
  ~Pool();

  // Queues `batch` (or scans it at once without workers). Blocks while too
  // much work is waiting, which bounds the open descriptors.
  void Submit(std::unique_ptr<Batch> batch);
  // True once some batch failed: later ones need not be made.
  bool Failed() const { return failedSeq.load(std::memory_order_relaxed) != kNone; }
  // Waits for all work, then gives the records in order, or the first
  // failure in walk order.
  bool Finish(TodoList* todos, std::string* err);

  const SearchOptions& Options() const { return options; }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  // At most this many listed paths wait or are in work at once.
  static constexpr size_t kMaxQueuedItems = 512;

  void Work(FileScanner* scanner);
  void Done(std::unique_ptr<Batch> batch);

  const SearchOptions& options;
  std::vector<std::unique_ptr<FileScanner>> scanners;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable wake;      // workers: work or the end
  std::condition_variable progress;  // the walk: room in the queue
  std::deque<std::unique_ptr<Batch>> queue;
  std::vector<std::unique_ptr<Batch>> done;  // by seq
  std::vector<Todo> inOrder;  // the records, when there are no workers
  size_t queuedItems = 0;
  bool closing = false;
  std::atomic<size_t> failedSeq{kNone};
};

Pool::Pool(int threads, const SearchOptions& options) : options(options) {
  int count = std::max(threads, 1);
  for (int i = 0; i < count; ++i) {
    scanners.push_back(std::make_unique<FileScanner>());
    scanners.back()->options = &options;
  }
  if (count > 1) {
    for (auto& scanner : scanners) workers.emplace_back(&Pool::Work, this, scanner.get());
  }
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
  }
  wake.notify_all();
  for (std::thread& worker : workers) worker.join();
}

void Pool::Submit(std::unique_ptr<Batch> batch) {
  if (workers.empty()) {
    batch->sink = &inOrder;
    if (!Failed()) batch->Run(*scanners[0]);
    Done(std::move(batch));
    return;
  }
  std::unique_lock<std::mutex> lock(mutex);
  progress.wait(lock, [&] { return queuedItems < kMaxQueuedItems || Failed(); });
  queuedItems += batch->items.size();
  queue.push_back(std::move(batch));
  lock.unlock();
  wake.notify_one();
}

void Pool::Work(FileScanner* scanner) {
  for (;;) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return closing || !queue.empty(); });
      if (queue.empty()) return;
      batch = std::move(queue.front());
      queue.pop_front();
    }
    size_t count = batch->items.size();
    // Work after the first failure in walk order cannot change the result.
    if (batch->seq < failedSeq.load(std::memory_order_relaxed)) batch->Run(*scanner);
    Done(std::move(batch));
    {
      std::lock_guard<std::mutex> lock(mutex);
      queuedItems -= count;
    }
    progress.notify_one();
  }
}

void Pool::Done(std::unique_ptr<Batch> batch) {
  if (batch->failed) {
    size_t seen = failedSeq.load();
    while (batch->seq < seen && !failedSeq.compare_exchange_weak(seen, batch->seq)) {
    }
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (done.size() <= batch->seq) done.resize(batch->seq + 1);
  done[batch->seq] = std::move(batch);
}

bool Pool::Finish(TodoList* todos, std::string* err) {
  {
    std::unique_lock<std::mutex> lock(mutex);
    closing = true;
  }
  wake.notify_all();
  for (std::thread& worker : workers) worker.join();
  workers.clear();

  size_t total = inOrder.size();
  for (const auto& batch : done) total += batch ? batch->records.size() : 0;
  todos->todos = std::move(inOrder);
  todos->todos.reserve(total);
  for (auto& batch : done) {
    if (batch == nullptr) continue;
    if (batch->failed) {
      *err = batch->error;
      todos->todos.clear();
      return false;
    }
    todos->todos.insert(todos->todos.end(), batch->records.begin(), batch->records.end());
    batch.reset();
  }
  for (auto& scanner : scanners) todos->storage.Absorb(std::move(scanner->storage));
  return true;
}

struct Entry {
  uint32_t nameAt;  // offset of the NUL-terminated name in the frame's names
  uint32_t nameLen;
  unsigned char type;  // a DT_* value from the directory listing
};

// One directory on the walk's stack: its descriptor, and its entries
// sorted by name.
struct Frame {
  std::shared_ptr<Dir> dir;  // null while closed to save descriptors
  std::string path;          // as listed: "." for the root, else relative
  std::string names;
  std::vector<Entry> entries;
  size_t next = 0;
  dev_t dev = 0;  // identity, to check a descriptor opened again through ".."
  ino_t ino = 0;

  std::string_view Name(const Entry& e) const { return {names.data() + e.nameAt, e.nameLen}; }
};

// Reads all entries of the directory `fd` (not "." and ".."), sorted by the
// bytes of their names. A listing that fails part way keeps what it read.
void ListEntries(int fd, Frame* frame) {
  alignas(8) char buf[32768];
  for (;;) {
    ssize_t n = getdents64(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      size_t len = std::strlen(name);
      frame->entries.push_back(
          {static_cast<uint32_t>(frame->names.size()), static_cast<uint32_t>(len), d->d_type});
      frame->names.append(name, len + 1);
    }
  }
  std::sort(frame->entries.begin(), frame->entries.end(), [frame](const Entry& a, const Entry& b) {
    return ByteLess(frame->Name(a), frame->Name(b));
  });
}

// The walk: lists every path depth first, the entries of each directory in
// byte order, and hands the paths to the pool in that order.
class Walker {
 public:
  explicit Walker(Pool& pool) : pool(pool) {}

  void Run(const std::string& root);

 private:
  // Keeps at most this many directory descriptors on the stack; deeper
  // trees have the descriptors of their upper directories closed and opened
  // again through "..".
  static constexpr size_t kMaxOpenDirs = 128;
  // Paths handed to the pool at a time.
  static constexpr size_t kBatchItems = 32;

  void Add(std::shared_ptr<Dir> dir, std::string_view name, std::string path, bool regular,
           std::string error);
  void Flush();
  void Push(int fd, std::string path);
  void Pop();

  Pool& pool;
  std::vector<Frame> stack;
  size_t openDirs = 0;
  std::unique_ptr<Batch> batch;
  size_t nextSeq = 0;
};

void Walker::Add(std::shared_ptr<Dir> dir, std::string_view name, std::string path, bool regular,
                 std::string error) {
  if (!batch) {
    batch = std::make_unique<Batch>();
    batch->seq = nextSeq++;
  }
  batch->items.push_back({std::move(dir), static_cast<uint32_t>(batch->names.size()), regular,
                          std::move(path), std::move(error)});
  batch->names.append(name);
  batch->names.push_back('\0');
  if (batch->items.size() == kBatchItems || !batch->items.back().error.empty()) Flush();
}

void Walker::Flush() {
  if (batch) pool.Submit(std::move(batch));
}

void Walker::Run(const std::string& root) {
  // The root is listed as "." and opened like any other path.
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Add(nullptr, "", ".", false, OpenError(".", errno));
    Flush();
    return;
  }
  Push(fd, ".");

  while (!stack.empty() && !pool.Failed()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      Pop();
      continue;
    }
    const Entry entry = top.entries[top.next++];
    std::string_view name = top.Name(entry);
    std::string path = top.path == "." ? std::string(name) : top.path + "/" + std::string(name);
    if (!top.dir) {
      // Opening it again through ".." failed: it is gone or was replaced.
      Add(nullptr, name, path, false, OpenError(path, ENOENT));
      break;
    }
    std::shared_ptr<Dir> dir = top.dir;
    const char* cname = top.names.data() + entry.nameAt;

    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dir->fd, cname, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    if (type == DT_DIR) {
      const SearchOptions& options = pool.Options();
      if (options.beforeOpen) options.beforeOpen(path);
      int child = openat(dir->fd, cname, kOpenDir);
      if (child >= 0) {
        // Reading a directory yields no lines; its entries come next.
        Push(child, std::move(path));
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) {
        Add(nullptr, name, path, false, OpenError(path, errno));
        break;
      }
      type = DT_UNKNOWN;  // replaced since it was listed: open it as a file
    }
    Add(std::move(dir), name, std::move(path), type == DT_REG, "");
  }
  Flush();
}

void Walker::Push(int fd, std::string path) {
  Frame frame;
  frame.dir = std::make_shared<Dir>(fd);
  frame.path = std::move(path);
  ListEntries(fd, &frame);
  stack.push_back(std::move(frame));
  ++openDirs;
  if (openDirs > kMaxOpenDirs) {
    // Let go of the shallowest descriptor below the root; remember what it
    // was, to check it when it is opened again.
    for (size_t i = 1; i + 1 < stack.size(); ++i) {
      if (!stack[i].dir) continue;
      struct stat st;
      if (fstat(stack[i].dir->fd, &st) == 0) {
        stack[i].dev = st.st_dev;
        stack[i].ino = st.st_ino;
        stack[i].dir.reset();
        --openDirs;
      }
      break;
    }
  }
}

void Walker::Pop() {
  Frame& top = stack.back();
  size_t depth = stack.size() - 1;
  if (depth > 0 && !stack[depth - 1].dir && top.dir) {
    Frame& parent = stack[depth - 1];
    int fd = openat(top.dir->fd, "..", kOpenDir);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == parent.dev && st.st_ino == parent.ino) {
      parent.dir = std::make_shared<Dir>(fd);
      ++openDirs;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  if (top.dir) --openDirs;
  stack.pop_back();
}

}  // namespace

bool search(TodoList* todos, std::string* err, const SearchOptions& options) {
  todos->todos.clear();
  int threads = options.threads;
  if (threads <= 0) {
    // One per core this process may run on (which taskset can narrow).
    cpu_set_t set;
    threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  }
  Pool pool(threads, options);
  Walker walker(pool);
  walker.Run(options.root);
  return pool.Finish(todos, err);
}

}  // namespace command
