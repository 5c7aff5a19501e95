#include "search/search.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "search/batch.h"
#include "base/fatal.h"
#include "todo/match.h"
#include "base/parallel.h"
#include "todo/timestamp.h"
#include "base/utf8.h"

namespace quillmark {

// ---------------------------------------------------------------------------
// Line scanning

// Every byte of the tree passes through here, so it compares many positions
// at a time: a position is a candidate when it holds "T" and the byte four
// further on holds "(", which is rare in ordinary text; candidates are then
// checked whole. Where the processor has AVX2 that is 64 positions a step,
// else 16.
namespace {

// The first candidate in [at, at + step) that is "TODO(", given the mask of
// candidates, or null.
inline const char* CheckCandidates(const char* at, uint64_t mask) {
  while (mask != 0) {
    const char* candidate = at + __builtin_ctzll(mask);
    if (std::memcmp(candidate + 1, "ODO", 3) == 0) return candidate;
    mask &= mask - 1;
  }
  return nullptr;
}

// Searches [at, last] one byte at a time.
const char* FindTodoTail(const char* at, const char* last) {
  for (; at <= last; ++at) {
    if (at[0] == 'T' && std::memcmp(at, "TODO(", 5) == 0) return at;
  }
  return nullptr;
}

#if defined(__x86_64__)
// The candidates among the 32 positions at q, as set bytes.
__attribute__((target("avx2"), always_inline)) inline __m256i Candidates32(const char* q) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 4));
  return _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('T')),
                          _mm256_cmpeq_epi8(e, _mm256_set1_epi8('(')));
}

__attribute__((target("avx2"))) const char* FindTodoAvx2(const char* p, size_t n) {
  const char* const last = p + n - 5;  // the last position a match can start
  const char* at = p;
  for (; at + 64 <= last + 1; at += 64) {
    __m256i lo = Candidates32(at);
    __m256i hi = Candidates32(at + 32);
    if (_mm256_testz_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo, hi))) continue;
    uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
                    static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
    if (const char* found = CheckCandidates(at, mask)) return found;
  }
  for (; at + 32 <= last + 1; at += 32) {
    uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(Candidates32(at)));
    if (const char* found = CheckCandidates(at, mask)) return found;
  }
  return FindTodoTail(at, last);
}

// Asked once, before main; the processor's features are read first.
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

const char* FindTodo(const char* p, size_t n) {
#if defined(__x86_64__)
  if (kHaveAvx2 && n >= 5) return FindTodoAvx2(p, n);
#endif
  return FindTodoNarrow(p, n);
}

const char* FindTodoNarrow(const char* p, size_t n) {
  if (n < 5) return nullptr;
  const char* const last = p + n - 5;
  const char* at = p;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8('T');
  const __m128i fifth = _mm_set1_epi8('(');
  for (; at + 16 <= last + 1; at += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(e, fifth))));
    if (const char* found = CheckCandidates(at, mask)) return found;
  }
#endif
  return FindTodoTail(at, last);
}

bool ScanText(std::string_view text, const LineScanner::Sink& sink) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // [at, end) is still to be looked at, and `at` begins a line.
  for (const char* at = begin; at < end;) {
    const char* hit = FindTodo(at, static_cast<size_t>(end - at));
    if (hit == nullptr) break;
    auto* before = static_cast<const char*>(memrchr(at, '\n', static_cast<size_t>(hit - at)));
    const char* lineStart = before ? before + 1 : at;
    auto* lf = static_cast<const char*>(std::memchr(hit, '\n', static_cast<size_t>(end - hit)));
    const char* lineEnd = lf ? lf : end;
    if (static_cast<size_t>(lineEnd - lineStart) <= kMaxLine) {
      // The hit's five bytes come before any carriage return at the end.
      const char* textEnd = lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
      if (!sink(std::string_view(hit, static_cast<size_t>(textEnd - hit)),
                static_cast<uint64_t>(lineStart - begin))) {
        return false;
      }
    }
    if (lf == nullptr) break;
    at = lf + 1;
  }
  return true;
}

LineScanner::LineScanner(size_t readSize)
    : readSize(readSize), buffer(new char[kHead + kMaxLine + 2 * readSize + kAlign]) {}

bool LineScanner::ScanFd(int fd, uint64_t size, const Sink& sink) {
  uint64_t total = 0;
  auto read = [fd, size, &total](char* buf, size_t want) -> long {
    // Once the size the file had when it was opened has been read, the
    // read that would return 0 is saved: one system call per file.
    if (size > 0 && total >= size) return 0;
    for (;;) {
      ssize_t n = ::read(fd, buf, want);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) total += static_cast<uint64_t>(n);
      return static_cast<long>(n);
    }
  };
  // A reference is held without an allocation, which a lambda with its
  // captures would cost for every file.
  return Scan(std::ref(read), sink);
}

bool LineScanner::Scan(const Reader& read, const Sink& sink) {
  static constexpr std::string_view kLiteral = "TODO(";
  // Reads go to an aligned place where they can: the kernel copies into an
  // unaligned buffer markedly slower. What an earlier read left lies in
  // [keptAt, keptAt + kept): the current line from its first "TODO(" on
  // (when `pending`), or the last few bytes of the line, in which a "TODO("
  // cut by the read may begin. The next read goes right after it. Before a
  // read, a few kept bytes, or kept bytes near the end of the buffer, are
  // moved to end at `readAt`. There is room after it for a whole line, so a
  // long line read in small pieces moves at most once or twice.
  auto address = reinterpret_cast<uintptr_t>(buffer.get());
  char* const readAt = buffer.get() + ((kAlign - address % kAlign) % kAlign) + kHead;
  char* const limit = readAt + kMaxLine + 2 * readSize;
  char* keptAt = readAt;
  // `base` is the file offset of keptAt[0], `lineStart` that of the current
  // line.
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
    if (keptAt + kept != readAt && (kept <= kSmallKeep || keptAt + kept + readSize > limit)) {
      std::memmove(readAt - kept, keptAt, kept);
      keptAt = readAt - kept;
    }
    char* const buf = keptAt;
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
    keptAt = buf + from;
    base += from;
    if (pending) hit = 0;
  }
  // Text after the last line feed is a last line.
  if (pending && base + kept - lineStart <= kMaxLine) return emit(keptAt, keptAt + kept);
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

// What scanning files needs and keeps: one reader for single files, one
// for batches, and the storage that the records' texts go to. One per
// thread.
struct FileScanner {
  LineScanner lines;
  BatchReader batch;
  TextStorage storage;

  // Batches pay where most files are read whole. Where few are (big files,
  // pages not cached, a file system that cannot read without waiting) each
  // file would be opened twice, so batches are left off for a while there.
  bool BatchesOn() const { return pausedFor == 0; }
  void CountBatched(bool whole) {
    ++counted;
    wholeCount += whole;
    if (counted == kCountEvery) {
      if (wholeCount * 4 < counted) pausedFor = kPause;
      counted = wholeCount = 0;
    }
  }
  void CountUnbatched() {
    if (pausedFor > 0) --pausedFor;
  }

  // Opens `name` in `dirFd` (following links), reads it and appends its
  // records to *out. Returns false with *err set when the file cannot be
  // opened or holds a bad timestamp. A function of the path alone: nothing
  // else of the search is read or changed.
  bool Scan(int dirFd, const char* name, const std::string& path, std::vector<Todo>* out,
            std::string* err);
  // The same for a file that a batch read whole: `contents` is all of it.
  bool ScanWhole(std::string_view contents, const std::string& path, std::vector<Todo>* out,
                 std::string* err);

 private:
  static constexpr uint32_t kCountEvery = 128;  // files
  static constexpr uint32_t kPause = 4096;      // files
  uint32_t counted = 0, wholeCount = 0, pausedFor = 0;

  // Makes the record of one candidate line, if it matches. `lineNumber`
  // gives the number of the line that starts at an offset, for the error.
  template <typename LineNumberAt>
  bool Record(std::string_view text, uint64_t lineStart, const std::string& path,
              std::string_view* file, std::vector<Todo>* out, std::string* err,
              const LineNumberAt& lineNumber);
};

template <typename LineNumberAt>
bool FileScanner::Record(std::string_view text, uint64_t lineStart, const std::string& path,
                         std::string_view* file, std::vector<Todo>* out, std::string* err,
                         const LineNumberAt& lineNumber) {
  LineMatch m;
  if (!MatchLine(text, &m)) return true;
  std::string_view stamp = text.substr(m.timestampBegin, m.timestampEnd - m.timestampBegin);
  Timestamp timestamp;
  std::string parseError;
  if (!ParseTimestamp(stamp, &timestamp, &parseError)) {
    *err = path + ":" + std::to_string(lineNumber(lineStart)) + ": " + parseError;
    return false;
  }
  // The path in storage, once a record needs it.
  if (file->empty()) *file = storage.Add(path);
  std::string_view user = storage.Add(text.substr(m.userBegin, m.userEnd - m.userBegin));
  std::string_view message =
      storage.Add(utf8::TrimSpace(text.substr(m.msgBegin, m.msgEnd - m.msgBegin)));
  out->emplace_back(user, *file, message, timestamp, text[m.priorityAt] - '0');
  return true;
}

bool FileScanner::Scan(int dirFd, const char* name, const std::string& path,
                       std::vector<Todo>* out, std::string* err) {
  int fd = openat(dirFd, name, kOpenFile);
  if (fd < 0) {
    *err = OpenError(path, errno);
    return false;
  }
  // Decide by the opened file, not by the listing: the entry may have been
  // replaced since, by a link to a device that never ends, for one. Pipes
  // and devices may block or never end: they are opened, not read. A
  // directory reached through a link yields no lines either.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return true;
  }
  std::string_view file;
  auto lineNumber = [fd](uint64_t offset) { return LineNumber(fd, offset); };
  auto record = [&](std::string_view text, uint64_t lineStart) {
    return Record(text, lineStart, path, &file, out, err, lineNumber);
  };
  bool ok = lines.ScanFd(fd, static_cast<uint64_t>(st.st_size), std::ref(record));
  close(fd);
  return ok;
}

bool FileScanner::ScanWhole(std::string_view contents, const std::string& path,
                            std::vector<Todo>* out, std::string* err) {
  std::string_view file;
  auto lineNumber = [contents](uint64_t offset) {
    return 1 + static_cast<uint64_t>(std::count(contents.begin(), contents.begin() + offset, '\n'));
  };
  auto record = [&](std::string_view text, uint64_t lineStart) {
    return Record(text, lineStart, path, &file, out, err, lineNumber);
  };
  return ScanText(contents, std::ref(record));
}

struct Entry {
  uint32_t nameAt;  // offset of the NUL-terminated name in the node's names
  uint32_t nameLen;
  unsigned char type;  // a DT_* value from the listing, DT_UNKNOWN if unsure
};

struct Node;

// The outcome for one listed path: the directory it leads into, the records
// of a file, or the failure at it. A tree holds one per entry, so it is kept
// small: the records of the files one task scans are kept together in one
// of the directory's runs, and the slot tells where its own lie.
struct Slot {
  std::unique_ptr<Node> child;
  uint32_t run = 0;    // the directory's run that holds this file's records
  uint32_t first = 0;  // this file's records: run[first, first + count)
  uint32_t count = 0;
  std::unique_ptr<std::string> error;  // set when this path failed
};

// A directory of the tree, with its entries in byte order of their names
// and one slot for each. The walk visits the entries in that order, depth
// first, so the tree of nodes and slots, read in that order, gives the
// records in walk order, whatever order the work was done in.
struct Node {
  Node* parent = nullptr;
  uint32_t index = 0;  // its slot in the parent
  uint32_t depth = 0;
  std::string names;
  std::vector<Entry> entries;
  std::vector<Slot> slots;
  std::vector<std::vector<Todo>> runs;  // one per task made for the entries

  std::string_view Name(const Entry& e) const { return {names.data() + e.nameAt, e.nameLen}; }
  const char* CName(size_t i) const { return names.data() + entries[i].nameAt; }

  // The path as listed: "." for the root, else relative. Built when asked
  // for, not kept: in a deep tree the paths of all directories together
  // grow with the square of the depth.
  std::string Path() const {
    std::vector<const Node*> chain;
    size_t size = 0;
    for (const Node* n = this; n->parent != nullptr; n = n->parent) {
      chain.push_back(n);
      size += n->parent->entries[n->index].nameLen + 1;
    }
    if (chain.empty()) return ".";
    std::string path;
    path.reserve(size);
    for (size_t i = chain.size(); i-- > 0;) {
      const Node* n = chain[i];
      if (!path.empty()) path += '/';
      path.append(n->parent->Name(n->parent->entries[n->index]));
    }
    return path;
  }
  // Sets *out to the path of entry i, given this directory's path.
  void ChildPath(const std::string& path, size_t i, std::string* out) const {
    std::string_view name = Name(entries[i]);
    if (path == ".") {
      out->assign(name);
    } else {
      out->assign(path);
      out->push_back('/');
      out->append(name);
    }
  }
};

// Reads all entries of the directory `fd` (not "." and ".."), sorted by the
// bytes of their names. A listing that fails part way keeps what it read.
void ListEntries(int fd, Node* node) {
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
      node->entries.push_back(
          {static_cast<uint32_t>(node->names.size()), static_cast<uint32_t>(len), d->d_type});
      node->names.append(name, len + 1);
    }
  }
  std::sort(node->entries.begin(), node->entries.end(), [node](const Entry& a, const Entry& b) {
    return ByteLess(node->Name(a), node->Name(b));
  });
}

// A place in walk order: entry `index` of `node`.
struct Position {
  const Node* node;
  uint32_t index;
};

// True when `a` comes after `b` in walk order. A directory comes before
// everything below it.
bool After(Position a, Position b) {
  const uint32_t depthA = a.node->depth, depthB = b.node->depth;
  while (a.node->depth > b.node->depth) a = {a.node->parent, a.node->index};
  while (b.node->depth > a.node->depth) b = {b.node->parent, b.node->index};
  while (a.node != b.node) {
    a = {a.node->parent, a.node->index};
    b = {b.node->parent, b.node->index};
  }
  if (a.index != b.index) return a.index > b.index;
  return depthA > depthB;
}

// One piece of work: open and list a directory, or scan a run of its files.
struct Task {
  Node* node;
  // The directory to open the task's paths in: the parent for a directory
  // task (null for the root), the directory itself for files.
  std::shared_ptr<Dir> dir;
  bool isDir;
  uint32_t begin = 0, end = 0;  // files: the entries to scan
  uint32_t run = 0;             // the run of the directory its records go to

  Position Where() const {
    return isDir && node->parent ? Position{node->parent, node->index} : Position{node, begin};
  }
};

// Walks and scans the tree on a number of threads. Every thread takes the
// task pushed last, so the work stays close to walk order: with one thread
// it is exactly walk order, and descriptors stay few.
class Search {
 public:
  Search(const SearchOptions& options, int threads);
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Runs until all work is done and gives the records in walk order, or the
  // first failure in walk order.
  bool Run(TodoList* todos, std::string* err);

 private:
  // Files scanned by one task.
  static constexpr uint32_t kFilesPerTask = 32;

  void Work(FileScanner* scanner);
  void RunDir(Task& task, FileScanner& scanner);
  void RunFiles(Task& task, FileScanner& scanner);
  void Push(std::vector<Task>& tasks);
  void Fail(Slot& slot, Position where, std::string error);
  bool Skip(const Task& task);
  bool Collect(TodoList* todos, std::string* err);

  const SearchOptions& options;
  int threads;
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

Search::Search(const SearchOptions& options, int threads) : options(options), threads(threads) {}

Search::~Search() {
  // Take the tree apart without recursion: it may be deeper than the stack.
  std::vector<std::unique_ptr<Node>> nodes;
  auto take = [&nodes](Node& node) {
    for (Slot& slot : node.slots) {
      if (slot.child) nodes.push_back(std::move(slot.child));
    }
  };
  take(root);
  while (!nodes.empty()) {
    std::unique_ptr<Node> node = std::move(nodes.back());
    nodes.pop_back();
    take(*node);
  }
}

bool Search::Run(TodoList* todos, std::string* err) {
  stack.push_back({&root, nullptr, true});
  pending = 1;
  std::vector<std::unique_ptr<FileScanner>> scanners;
  for (int i = 0; i < threads; ++i) {
    scanners.push_back(std::make_unique<FileScanner>());
  }
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i) workers.emplace_back(&Search::Work, this, scanners[i].get());
  Work(scanners[0].get());
  for (std::thread& worker : workers) worker.join();

  bool ok = Collect(todos, err);
  for (auto& scanner : scanners) todos->storage.Absorb(std::move(scanner->storage));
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
        RunDir(task, *scanner);
      } else {
        RunFiles(task, *scanner);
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
    // The first task in walk order goes on top.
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

void Search::RunDir(Task& task, FileScanner& scanner) {
  Node* node = task.node;
  Slot& slot = node->parent ? node->parent->slots[node->index] : rootSlot;
  const Position where = task.Where();
  int fd;
  if (node->parent == nullptr) {
    // The root is listed as "." and opened like any other path.
    fd = open(options.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    if (options.beforeOpen) options.beforeOpen(node->Path());
    fd = openat(task.dir->fd, node->parent->CName(node->index), kOpenDir);
  }
  if (fd < 0) {
    int errnum = errno;
    if (node->parent != nullptr && (errnum == ENOTDIR || errnum == ELOOP)) {
      // Replaced by something else since it was listed: open it as a file.
      std::string error;
      std::vector<Todo>& run = node->parent->runs[task.run];
      // The hook has seen this path, just before the open that failed.
      if (!scanner.Scan(task.dir->fd, node->parent->CName(node->index), node->Path(), &run,
                        &error)) {
        Fail(slot, where, std::move(error));
      }
      slot.run = task.run;
      slot.count = static_cast<uint32_t>(run.size());
      slot.child.reset();
      return;
    }
    Fail(slot, where, OpenError(node->Path(), errnum));
    return;
  }
  // Reading a directory yields no lines; its entries come next.
  auto dir = std::make_shared<Dir>(fd);
  task.dir.reset();
  ListEntries(fd, node);
  node->slots.resize(node->entries.size());

  std::vector<Task> tasks;
  for (uint32_t i = 0; i < node->entries.size(); ++i) {
    Entry& entry = node->entries[i];
    if (entry.type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, node->CName(i), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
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
  node->runs.resize(tasks.size());
  for (uint32_t t = 0; t < tasks.size(); ++t) tasks[t].run = t;
  Push(tasks);
}

void Search::RunFiles(Task& task, FileScanner& scanner) {
  Node* node = task.node;
  const std::string path = node->Path();
  std::vector<Todo>* run = &node->runs[task.run];
  const bool batches = options.batchReads && scanner.batch.Usable();
  std::string childPath;  // the path of the file at hand
  auto pathOf = [&](uint32_t k) -> const std::string& {
    node->ChildPath(path, k, &childPath);
    return childPath;
  };
  for (uint32_t i = task.begin; i < task.end;) {
    // The entries listed as regular files from i on are read in a batch;
    // any other entry (a link, a pipe, a type not known) on its own.
    uint32_t end = i;
    while (batches && scanner.BatchesOn() && end < task.end &&
           end - i < BatchReader::kMaxFiles && node->entries[end].type == DT_REG) {
      ++end;
    }
    bool batched = false;
    if (end > i) {
      const char* names[BatchReader::kMaxFiles];
      for (uint32_t k = i; k < end; ++k) {
        if (options.beforeOpen) options.beforeOpen(pathOf(k));
        names[k - i] = node->CName(k);
      }
      batched = scanner.batch.Read(task.dir->fd, names, end - i);
    } else {
      end = i + 1;
      if (options.beforeOpen) options.beforeOpen(pathOf(i));
    }
    for (uint32_t k = i; k < end; ++k) {
      Slot& slot = node->slots[k];
      slot.run = task.run;
      slot.first = static_cast<uint32_t>(run->size());
      std::string error;
      std::string_view contents;
      // What a batch did not read whole is opened and read again, alone.
      const bool whole = batched && scanner.batch.Whole(k - i, &contents);
      if (batched) {
        scanner.CountBatched(whole);
      } else {
        scanner.CountUnbatched();
      }
      const bool ok = whole ? scanner.ScanWhole(contents, pathOf(k), run, &error)
                            : scanner.Scan(task.dir->fd, node->CName(k), pathOf(k), run, &error);
      slot.count = static_cast<uint32_t>(run->size()) - slot.first;
      if (!ok) {
        Fail(slot, {node, k}, std::move(error));
        return;  // the rest of this run comes after the failure
      }
    }
    i = end;
  }
}

// True when entry a of a directory sorts before entry b in the byte order
// of the paths below them: a directory's name counts with the "/" that
// follows it in its paths, so "a.txt" comes before "a" when "a" is a
// directory ("a.txt" < "a/x").
bool PathBefore(std::string_view a, bool aDir, std::string_view b, bool bDir) {
  size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0;
  if (a.size() == b.size()) return !aDir && bDir;
  if (a.size() < b.size()) return !aDir || '/' < static_cast<unsigned char>(b[n]);
  return bDir && static_cast<unsigned char>(a[n]) < '/';
}

// Reads the tree: the first failure in walk order, or all records in the
// order asked for.
bool Search::Collect(TodoList* todos, std::string* err) {
  todos->todos.clear();
  if (rootSlot.error) {
    *err = *rootSlot.error;
    return false;
  }
  // Depth first without recursion: trees may be deeper than any stack.
  // First in walk order: the first failure, and the number of records.
  size_t total = 0;
  std::vector<std::pair<Node*, size_t>> path = {{&root, 0}};
  while (!path.empty()) {
    auto& [node, next] = path.back();
    if (next == node->slots.size()) {
      path.pop_back();
      continue;
    }
    Slot& slot = node->slots[next++];
    if (slot.error) {
      *err = std::move(*slot.error);
      return false;
    }
    total += slot.count;
    if (slot.child) path.push_back({slot.child.get(), 0});
  }

  // Then the records, each directory's entries in walk order or in the
  // byte order of their paths, ascending or descending.
  const SearchOptions::Order order = options.order;
  struct Level {
    Node* node;
    std::vector<uint32_t> entries;
    size_t next;
  };
  auto enter = [order](Node* node) {
    Level level{node, std::vector<uint32_t>(node->slots.size()), 0};
    for (uint32_t i = 0; i < level.entries.size(); ++i) level.entries[i] = i;
    if (order != SearchOptions::Order::kWalk) {
      auto before = [node](uint32_t a, uint32_t b) {
        return PathBefore(node->Name(node->entries[a]), node->slots[a].child != nullptr,
                          node->Name(node->entries[b]), node->slots[b].child != nullptr);
      };
      // Names are in byte order already; only a directory whose name is
      // a prefix of a later name can be out of place, which is rare.
      if (!std::is_sorted(level.entries.begin(), level.entries.end(), before)) {
        std::sort(level.entries.begin(), level.entries.end(), before);
      }
      if (order == SearchOptions::Order::kFileDescending) {
        std::reverse(level.entries.begin(), level.entries.end());
      }
    }
    return level;
  };
  // The records of each file in the order asked for, as pieces of the
  // runs; then copied, on all cores when there are many.
  struct Piece {
    const Todo* from;
    size_t count;
    size_t at;  // where the piece goes
  };
  std::vector<Piece> pieces;
  std::vector<Level> levels;
  levels.push_back(enter(&root));
  size_t at = 0;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    Node* node = level.node;
    Slot& slot = node->slots[level.entries[level.next++]];
    if (slot.count > 0) {
      pieces.push_back({node->runs[slot.run].data() + slot.first, slot.count, at});
      at += slot.count;
    }
    if (slot.child) levels.push_back(enter(slot.child.get()));
  }
  todos->todos.reserve(total);
  AdviseHugePages(todos->todos.data(), total * sizeof(Todo));
  todos->todos.resize(total);
  Todo* to = todos->todos.data();
  const size_t copiers = total >= (1 << 16) ? static_cast<size_t>(threads) : 1;
  ParallelFor(pieces.size(), copiers, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      std::copy(pieces[i].from, pieces[i].from + pieces[i].count, to + pieces[i].at);
    }
  });
  return true;
}

// Lets the process hold as many descriptors as it may: a deep tree keeps
// one open per level that has work left.
void RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

bool search(TodoList* todos, std::string* err, const SearchOptions& options) {
  todos->todos.clear();
  int threads = options.threads;
  if (threads <= 0) threads = CoreCount();
  RaiseDescriptorLimit();
  Search search(options, threads);
  return search.Run(todos, err);
}

}  // namespace quillmark
