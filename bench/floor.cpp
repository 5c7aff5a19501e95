// The read floor: the least work that any scan of a tree has to do.
//
//   floor [--literal] [-j N] [DIR]
//
// Walks DIR (default ".") the way quillmark does: depth first, the entries
// of each directory sorted by their bytes, symbolic links never followed, the
// whole path list gathered before the first file is opened. Then it read()s
// every byte of every regular file into one reused 64 KiB buffer. With
// --literal it also counts the occurrences of "TODO(", the prefilter that
// every real scan needs, the way quillmark looks for them: 16 positions at a
// time with SSE2, a position being a candidate when it holds "T" and the
// byte four further on "(", each candidate then checked whole. With -j N the
// files are read by N
// threads, each taking the next path of the list, each with its own buffer:
// the floor of a scan that reads in parallel. It prints what it saw on one
// line:
//
//   files 1234 bytes 567890 hits 42
//
// Exit status 0, or 2 for a bad argument. Unreadable entries are skipped.

#include <dirent.h>
#include <emmintrin.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  bool literal = false;
  unsigned jobs = 1;
  std::string root = ".";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--literal") {
      literal = true;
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
      std::fprintf(stderr, "usage: floor [--literal] [-j N] [DIR]\n");
      return 2;
    }
  }

  std::vector<std::string> files;
  walk(root, &files);

  std::atomic<size_t> next{0};
  std::vector<Totals> totals(jobs);
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < jobs; ++t) {
    workers.emplace_back(readFiles, std::cref(files), &next, literal, &totals[t]);
  }
  readFiles(files, &next, literal, &totals[0]);
  for (std::thread& w : workers) w.join();
  uint64_t bytes = 0;
  uint64_t hits = 0;
  for (const Totals& t : totals) {
    bytes += t.bytes;
    hits += t.hits;
  }
  std::printf("files %zu bytes %llu", files.size(), static_cast<unsigned long long>(bytes));
  if (literal) std::printf(" hits %llu", static_cast<unsigned long long>(hits));
  std::printf("\n");
  return 0;
}
