// The read floor: the least work that any scan of a tree has to do.
//
//   floor [--literal] [-j N [--own-tables]] [DIR]
//
// Walks DIR (default ".") the way quillmark does on one thread: depth
// first, the entries of each directory sorted by their bytes, symbolic links
// never followed, the whole path list gathered before the first file is
// opened. Then it read()s every byte of every regular file into one reused
// 64 KiB buffer. With --literal it also counts the occurrences of "TODO(",
// the prefilter that every real scan needs, the way quillmark looks for
// them: 16 positions at a time with SSE2, a position being a candidate when
// it holds "T" and the byte four further on "(", each candidate then checked
// whole.
//
// With -j N, N threads share the walk as well as the reads (see the
// parallel walk below), through the one descriptor table of the process or,
// with --own-tables, each through a table of its own. It prints what it saw
// on one line:
//
//   files 1234 bytes 567890 hits 42
//
// Exit status 0, 1 when a thread cannot get a table of its own, or 2 for a
// bad argument. Unreadable entries are skipped.

#include <dirent.h>
#include <emmintrin.h>
#include <fcntl.h>
#include <string.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kLiteral = "TODO(";
constexpr size_t kBufferSize = 64 * 1024;

struct Entry {
  std::string name;
  bool isDir;
  bool isFile;
};

// Lists the entries of the directory `path` in byte order of their names.
// Returns false if it cannot be opened or read.
bool listDir(const std::string& path, std::vector<Entry>* out) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  int dirFd = dirfd(dir);
  while (struct dirent* d = readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type to a stat of its own.
      struct stat st;
      if (fstatat(dirFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
    }
    out->push_back({std::string(name), type == DT_DIR, type == DT_REG});
  }
  closedir(dir);
  // std::string compares through char_traits<char>, whose ordering is that
  // of unsigned char, so this is byte order.
  std::sort(out->begin(), out->end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

// Appends the regular files below `root` in walk order. An explicit stack keeps
// deep trees off the call stack.
void walk(const std::string& root, std::vector<std::string>* files) {
  struct Frame {
    std::string path;
    std::vector<Entry> entries;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({root, {}, 0});
  if (!listDir(root, &stack.back().entries)) return;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& e = top.entries[top.next++];
    std::string path = top.path == "." ? e.name : top.path + "/" + e.name;
    if (e.isFile) {
      files->push_back(std::move(path));
    } else if (e.isDir) {
      Frame child{std::move(path), {}, 0};
      bool ok = listDir(child.path, &child.entries);
      if (ok) stack.push_back(std::move(child));
    }
  }
}

// Counts kLiteral in the `n` bytes at `p`: 16 positions a step, each a
// candidate when it holds "T" and the byte four further on holds "(", the
// candidates then compared whole; the last positions, fewer than a step,
// one at a time.
uint64_t countLiteral(const char* p, size_t n) {
  static_assert(kLiteral.size() == 5);
  if (n < kLiteral.size()) return 0;
  const char* const last = p + n - kLiteral.size();  // the last position a match can start at
  const char* at = p;
  uint64_t hits = 0;
  const __m128i first = _mm_set1_epi8('T');
  const __m128i fifth = _mm_set1_epi8('(');
  for (; at + 16 <= last + 1; at += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(e, fifth))));
    while (mask != 0) {
      if (memcmp(at + __builtin_ctz(mask) + 1, "ODO", 3) == 0) ++hits;
      mask &= mask - 1;
    }
  }
  for (; at <= last; ++at) {
    if (at[0] == 'T' && memcmp(at, kLiteral.data(), kLiteral.size()) == 0) ++hits;
  }
  return hits;
}

// Counts kLiteral in the bytes of `fd`. The last bytes of each buffer, too
// few to start an occurrence there, are carried to the front of the next
// one, so an occurrence that straddles two reads is counted once.
void readAll(int fd, bool literal, char* buffer, uint64_t* bytes, uint64_t* hits) {
  const size_t keep = kLiteral.size() - 1;
  size_t carried = 0;
  for (;;) {
    ssize_t n = read(fd, buffer + carried, kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    *bytes += static_cast<uint64_t>(n);
    if (!literal) continue;
    size_t len = carried + static_cast<size_t>(n);
    *hits += countLiteral(buffer, len);
    carried = std::min(keep, len);
    memmove(buffer, buffer + len - carried, carried);
  }
}

struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t hits = 0;
};

// Reads the files of `files` whose turn `next` hands out.
void readFiles(const std::vector<std::string>& files, std::atomic<size_t>* next,
               bool literal, Totals* totals) {
  std::vector<char> buffer(kBufferSize + kLiteral.size());
  for (size_t i; (i = next->fetch_add(1, std::memory_order_relaxed)) < files.size();) {
    int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    readAll(fd, literal, buffer.data(), &totals->bytes, &totals->hits);
    close(fd);
  }
}

// ------------------------------------------------------------ the parallel walk
//
// With -j the walk itself is shared: a thread takes a task from one stack,
// lists a directory or reads a run of its files, and pushes what it found.
// This is the least a scanner that walks on all threads must do: every
// directory listed and sorted, every file opened, read and closed, a lock
// taken per task.
//
// Shared table (the default): a listed directory stays open, and its
// subdirectories and files are opened through it by whichever thread takes
// them; it is closed when the last task that needs it is done.
//
// Own tables (--own-tables): each thread first calls unshare(CLONE_FILES),
// so that its opens and closes take the lock of a descriptor table of its
// own. A descriptor is then only good in the thread that opened it, so
// directories are handed on by their path below the root, which was opened
// before the tables split and so is open in every one of them. The thread
// that lists a directory reads its first run of files through the
// descriptor it holds; a thread that takes a later run reopens the
// directory by its path, once for the run.

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr uint32_t kFilesPerTask = 32;
constexpr size_t kListingBuffer = 32 * 1024;

// A listed directory: the names of its regular files in byte order.
struct Dir {
  std::string path;  // own tables: below the root, "." for the root itself
  int fd = -1;       // shared table: open while tasks need it
  std::string names;             // the files' names, each ended by a NUL
  std::vector<uint32_t> files;   // where each name starts in `names`
  Dir() = default;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (fd >= 0) close(fd);
  }
};

struct Task {
  // A directory to list: `path` below `parent`'s descriptor (shared table)
  // or below the root (own tables). Files: entries begin..end of `dir`.
  std::shared_ptr<Dir> dir;
  std::string path;
  uint32_t begin = 0, end = 0;
  bool isDir = false;
};

class ParallelWalk {
 public:
  ParallelWalk(int rootFd, bool literal, bool ownTables)
      : rootFd(rootFd), literal(literal), ownTables(ownTables) {}

  // Walks the tree on `jobs` threads; false when a thread could not get a
  // descriptor table of its own.
  bool Run(unsigned jobs, Totals* sum) {
    stack.push_back({nullptr, ".", 0, 0, true});
    pending = 1;
    std::vector<Totals> totals(jobs);
    std::atomic<bool> unshared{true};
    // No thread opens anything before all have their tables, so that no
    // table holds a copy of another thread's descriptors.
    std::latch ready(jobs);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < jobs; ++t) {
      workers.emplace_back([this, &totals, &unshared, &ready, t] {
        if (ownTables && unshare(CLONE_FILES) != 0) {
          std::fprintf(stderr, "floor: unshare(CLONE_FILES): %s\n", strerror(errno));
          unshared = false;
        }
        ready.arrive_and_wait();
        Work(&totals[t]);
      });
    }
    for (std::thread& w : workers) w.join();
    for (const Totals& t : totals) {
      sum->files += t.files;
      sum->bytes += t.bytes;
      sum->hits += t.hits;
    }
    return unshared;
  }

 private:
  struct Worker {
    Totals* totals;
    std::vector<char> listing = std::vector<char>(kListingBuffer);
    std::vector<char> buffer = std::vector<char>(kBufferSize + kLiteral.size());
  };

  void Work(Totals* totals) {
    Worker me{totals};
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return !stack.empty() || pending == 0; });
      if (stack.empty()) break;
      Task task = std::move(stack.back());
      stack.pop_back();
      lock.unlock();
      if (task.isDir) {
        List(task, &me);
      } else {
        int fd = ownTables ? openat(rootFd, task.dir->path.c_str(), kOpenDir) : task.dir->fd;
        if (fd >= 0) ReadRun(fd, *task.dir, task.begin, task.end, &me);
        if (ownTables && fd >= 0) close(fd);
      }
      task = Task();  // lets go of the directory before the count drops
      lock.lock();
      if (--pending == 0) wake.notify_all();
    }
  }

  void ReadRun(int dirFd, const Dir& dir, uint32_t begin, uint32_t end, Worker* me) {
    for (uint32_t i = begin; i < end; ++i) {
      int fd = openat(dirFd, dir.names.c_str() + dir.files[i], O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      readAll(fd, literal, me->buffer.data(), &me->totals->bytes, &me->totals->hits);
      close(fd);
    }
  }

  // Lists the directory of `task`, pushes a task for each subdirectory and
  // for each run of files but the first, and reads the first run itself.
  void List(const Task& task, Worker* me) {
    int base = ownTables || task.dir == nullptr ? rootFd : task.dir->fd;
    int fd = openat(base, task.path.c_str(), kOpenDir);
    if (fd < 0) return;
    struct Name {
      uint32_t at, len;
      unsigned char type;
    };
    auto dir = std::make_shared<Dir>();
    std::string& names = dir->names;
    std::vector<Name> entries;
    for (;;) {
      ssize_t n = getdents64(fd, me->listing.data(), kListingBuffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(me->listing.data() + at);
        at += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        size_t len = strlen(name);
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
          struct stat st;
          if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = IFTODT(st.st_mode);
        }
        entries.push_back({static_cast<uint32_t>(names.size()), static_cast<uint32_t>(len), type});
        names.append(name, len + 1);
      }
    }
    auto view = [&names](const Name& e) { return std::string_view(names.data() + e.at, e.len); };
    std::sort(entries.begin(), entries.end(),
              [&](const Name& a, const Name& b) { return view(a) < view(b); });

    if (ownTables) dir->path = task.path;
    std::vector<Task> tasks;
    for (const Name& e : entries) {
      if (e.type == DT_REG) {
        dir->files.push_back(e.at);
      } else if (e.type == DT_DIR) {
        std::string_view name = view(e);
        std::string path;
        if (ownTables && task.path != ".") {
          path.reserve(task.path.size() + 1 + name.size());
          path.append(task.path).append(1, '/');
        }
        path.append(name);
        tasks.push_back({dir, std::move(path), 0, 0, true});
      }
    }
    const uint32_t count = static_cast<uint32_t>(dir->files.size());
    me->totals->files += count;
    const uint32_t first = std::min(count, kFilesPerTask);
    for (uint32_t begin = first; begin < count; begin += kFilesPerTask) {
      tasks.push_back({dir, {}, begin, std::min(count, begin + kFilesPerTask), false});
    }
    if (!ownTables) dir->fd = fd;
    if (!tasks.empty()) {
      std::lock_guard<std::mutex> lock(mutex);
      pending += tasks.size();
      for (size_t i = tasks.size(); i-- > 0;) stack.push_back(std::move(tasks[i]));
    }
    if (tasks.size() == 1) {
      wake.notify_one();
    } else if (!tasks.empty()) {
      wake.notify_all();
    }
    ReadRun(fd, *dir, 0, first, me);
    if (ownTables) close(fd);
  }

  const int rootFd;
  const bool literal;
  const bool ownTables;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Task> stack;
  size_t pending = 0;  // tasks queued or running
};

}  // namespace

int main(int argc, char** argv) {
  bool literal = false;
  bool ownTables = false;
  unsigned jobs = 0;  // 0: the one-thread walk that lists first
  std::string root = ".";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--literal") {
      literal = true;
    } else if (arg == "--own-tables") {
      ownTables = true;
    } else if (arg == "-j" && i + 1 < argc) {
      std::string_view n = argv[++i];
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), jobs);
      if (ec != std::errc() || end != n.data() + n.size() || jobs == 0) {
        std::fprintf(stderr, "floor: bad thread count '%s'\n", argv[i]);
        return 2;
      }
    } else if (!arg.empty() && arg[0] != '-') {
      root = arg;
    } else {
      std::fprintf(stderr, "usage: floor [--literal] [-j N [--own-tables]] [DIR]\n");
      return 2;
    }
  }
  if (ownTables && jobs == 0) {
    std::fprintf(stderr, "floor: --own-tables needs -j N\n");
    return 2;
  }

  Totals sum;
  if (jobs == 0) {
    std::vector<std::string> files;
    walk(root, &files);
    std::atomic<size_t> next{0};
    readFiles(files, &next, literal, &sum);
    sum.files = files.size();
  } else {
    // Shared-table directories stay open while their tasks wait: room for
    // as many as the hard limit allows, so that no open is skipped for
    // want of a descriptor.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd >= 0) {
      ParallelWalk walk(rootFd, literal, ownTables);
      if (!walk.Run(jobs, &sum)) return 1;
      close(rootFd);
    }
  }
  std::printf("files %llu bytes %llu", static_cast<unsigned long long>(sum.files),
              static_cast<unsigned long long>(sum.bytes));
  if (literal) std::printf(" hits %llu", static_cast<unsigned long long>(sum.hits));
  std::printf("\n");
  return 0;
}
