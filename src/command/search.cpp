#include "command/search.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "command/fatal.h"
#include "command/match.h"
#include "command/timestamp.h"
#include "command/utf8.h"

namespace command {

// ---------------------------------------------------------------------------
// Line scanning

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
      auto* found = static_cast<const char*>(memmem(buf + p, len - p, kLiteral.data(), kLiteral.size()));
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
// The walk

namespace {

constexpr int kOpenFile = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Entry {
  uint32_t nameAt;  // offset of the NUL-terminated name in the frame's names
  uint32_t nameLen;
  unsigned char type;  // a DT_* value from the directory listing
};

// One directory on the walk's stack: its open descriptor, and its entries
// sorted by name.
struct Frame {
  int fd = -1;
  std::string path;  // as listed: "." for the root, else relative
  std::string names;
  std::vector<Entry> entries;
  size_t next = 0;
  dev_t dev = 0;  // identity, to check a descriptor opened again through ".."
  ino_t ino = 0;

  std::string_view Name(const Entry& e) const { return {names.data() + e.nameAt, e.nameLen}; }
  const char* CName(const Entry& e) const { return names.data() + e.nameAt; }
};

// Reads all entries of the directory `fd` (not "." and ".."), sorted by the
// bytes of their names. A listing that fails part way keeps what it read.
void ListEntries(int fd, Frame* frame) {
  int listFd = dup(fd);
  if (listFd < 0) return;
  DIR* dir = fdopendir(listFd);
  if (dir == nullptr) {
    close(listFd);
    return;
  }
  while (dirent* d = readdir(dir)) {
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    size_t len = std::strlen(name);
    frame->entries.push_back(
        {static_cast<uint32_t>(frame->names.size()), static_cast<uint32_t>(len), d->d_type});
    frame->names.append(name, len + 1);
  }
  closedir(dir);
  std::sort(frame->entries.begin(), frame->entries.end(), [frame](const Entry& a, const Entry& b) {
    return ByteLess(frame->Name(a), frame->Name(b));
  });
}

class Searcher {
 public:
  Searcher(TodoList* todos, std::string* err) : todos(todos), err(err) {}
  ~Searcher() {
    for (Frame& frame : stack) {
      if (frame.fd >= 0) close(frame.fd);
    }
  }
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  bool Run(const std::string& root);

 private:
  // Keeps at most this many directory descriptors open; deeper trees have
  // the descriptors of their upper directories closed and opened again.
  static constexpr size_t kMaxOpenDirs = 128;

  bool ScanFile(int dirFd, const char* name, const std::string& path, bool regular);
  bool BuildRecord(int fd, const std::string& path, std::string_view text, uint64_t lineStart);
  bool OpenError(const std::string& path, int errnum);
  bool Push(int fd, std::string path);
  bool ParentFd(size_t depth);
  void Pop();

  TodoList* todos;
  std::string* err;
  std::string_view fileText;  // the path of the file being scanned, once stored
  std::vector<Frame> stack;
  size_t openDirs = 0;
  LineScanner scanner;
};

bool Searcher::OpenError(const std::string& path, int errnum) {
  *err = "open " + path + ": " + ErrorText(errnum);
  return false;
}

bool Searcher::Run(const std::string& root) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The root is listed as "." and opened like any other path.
  if (fd < 0) return OpenError(".", errno);
  if (!Push(fd, ".")) return false;

  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      Pop();
      continue;
    }
    const Entry entry = top.entries[top.next++];
    std::string path = top.path == "." ? std::string(top.Name(entry))
                                       : top.path + "/" + std::string(top.Name(entry));
    if (!ParentFd(stack.size() - 1)) return false;
    int dirFd = stack.back().fd;
    const char* name = stack.back().CName(entry);

    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    if (type == DT_DIR) {
      int child = openat(dirFd, name, kOpenDir);
      if (child >= 0) {
        // Reading a directory yields no lines; its entries come next.
        if (!Push(child, std::move(path))) return false;
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) return OpenError(path, errno);
      type = DT_UNKNOWN;  // replaced since it was listed: open it as a file
    }
    if (!ScanFile(dirFd, name, path, type == DT_REG)) return false;
  }
  return true;
}

bool Searcher::Push(int fd, std::string path) {
  Frame frame;
  frame.fd = fd;
  frame.path = std::move(path);
  ListEntries(fd, &frame);
  stack.push_back(std::move(frame));
  ++openDirs;
  if (openDirs > kMaxOpenDirs) {
    // Close the shallowest open descriptor below the root; remember what it
    // was, to check it when it is opened again.
    for (size_t i = 1; i + 1 < stack.size(); ++i) {
      if (stack[i].fd < 0) continue;
      struct stat st;
      if (fstat(stack[i].fd, &st) == 0) {
        stack[i].dev = st.st_dev;
        stack[i].ino = st.st_ino;
        close(stack[i].fd);
        stack[i].fd = -1;
        --openDirs;
      }
      break;
    }
  }
  return true;
}

// Makes sure stack[depth] has an open descriptor.
bool Searcher::ParentFd(size_t depth) {
  if (stack[depth].fd >= 0) return true;
  // Only a directory whose child was just popped has lost its descriptor:
  // Pop() opens it again through "..", so reaching here means that failed.
  return OpenError(stack[depth].path, EBADF);
}

void Searcher::Pop() {
  Frame& top = stack.back();
  size_t depth = stack.size() - 1;
  if (depth > 0 && stack[depth - 1].fd < 0 && top.fd >= 0) {
    Frame& parent = stack[depth - 1];
    int fd = openat(top.fd, "..", kOpenDir);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == parent.dev && st.st_ino == parent.ino) {
      parent.fd = fd;
      ++openDirs;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  if (top.fd >= 0) {
    close(top.fd);
    --openDirs;
  }
  stack.pop_back();
  // A parent that could not be opened again keeps fd -1; its remaining
  // entries then fail in ParentFd.
}

bool Searcher::ScanFile(int dirFd, const char* name, const std::string& path, bool regular) {
  int fd = openat(dirFd, name, kOpenFile);
  if (fd < 0) return OpenError(path, errno);
  if (!regular) {
    // Pipes and devices may never end or may block: they are opened, not
    // read. A directory reached through a link yields no lines either.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return true;
    }
  }
  fileText = {};
  bool ok = scanner.ScanFd(fd, [&](std::string_view text, uint64_t lineStart) {
    return BuildRecord(fd, path, text, lineStart);
  });
  close(fd);
  return ok;
}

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

bool Searcher::BuildRecord(int fd, const std::string& path, std::string_view text,
                           uint64_t lineStart) {
  LineMatch m;
  if (!MatchLine(text, &m)) return true;
  std::string_view stamp = text.substr(m.timestampBegin, m.timestampEnd - m.timestampBegin);
  Timestamp timestamp;
  std::string parseError;
  if (!ParseTimestamp(stamp, &timestamp, &parseError)) {
    *err = path + ":" + std::to_string(LineNumber(fd, lineStart)) + ": " + parseError;
    return false;
  }
  TextStorage& storage = todos->storage;
  if (fileText.empty()) fileText = storage.Add(path);
  std::string_view user = storage.Add(text.substr(m.userBegin, m.userEnd - m.userBegin));
  std::string_view message =
      storage.Add(utf8::TrimSpace(text.substr(m.msgBegin, m.msgEnd - m.msgBegin)));
  todos->todos.emplace_back(user, fileText, message, timestamp, text[m.priorityAt] - '0');
  return true;
}

}  // namespace

bool search(TodoList* todos, std::string* err, const SearchOptions& options) {
  todos->todos.clear();
  Searcher searcher(todos, err);
  if (!searcher.Run(options.root)) {
    todos->todos.clear();
    return false;
  }
  return true;
}

}  // namespace command
