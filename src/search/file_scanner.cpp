#include "search/file_scanner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "base/fatal.h"
#include "base/output.h"
#include "todo/record.h"

namespace quillmark {

namespace {

// Never waits: a named pipe opens at once, and a device's open does not
// make it the controlling terminal.
constexpr int kOpenFile = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The number of the line that starts at `offset` in the open file `fd`.
// Only asked for on the way to an error, so it reads the file again.
uint64_t LineNumber(int fd, uint64_t offset) {
  constexpr size_t kPiece = kIoChunk;
  std::vector<char> buf(kPiece);
  uint64_t line = 1;
  uint64_t at = 0;
  while (at < offset) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, offset - at));
    ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(at));
    if (n <= 0) break;
    line += static_cast<uint64_t>(std::count(buf.data(), buf.data() + n, '\n'));
    at += static_cast<uint64_t>(n);
  }
  return line;
}

// True when the entry is a character or block device, or a link to one.
// Devices are never opened: an open can act on hardware (a tape rewinds, a
// watchdog starts) or fail for reasons that say nothing about the tree (an
// overlay's whiteouts are 0:0 devices).
bool IsDevice(int dirFd, const char* name, unsigned char type) {
  if (type == DT_CHR || type == DT_BLK) return true;
  if (type != DT_LNK && type != DT_UNKNOWN) return false;
  struct stat st;
  return fstatat(dirFd, name, &st, 0) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
}

}  // namespace

std::string OpenError(const std::string& path, int errnum) {
  return "open " + path + ": " + ErrorText(errnum);
}

bool FileScanner::Record(std::string_view text, uint64_t lineStart, int fd,
                         const std::string& path, std::string_view* file, std::vector<Todo>* out,
                         std::string* err) {
  LineFields fields;
  std::string parseError;
  switch (ParseTodoLine(text, &fields, &parseError)) {
    case LineResult::kNone:
      return true;
    case LineResult::kBadTimestamp:
      *err = path + ":" + std::to_string(LineNumber(fd, lineStart)) + ": " + parseError;
      return false;
    case LineResult::kTodo:
      break;
  }
  // The path in storage, once a record needs it; the file's records share it.
  if (file->empty()) *file = texts.Add(path);
  out->emplace_back(texts.Add(fields.user), *file, texts.Add(fields.message), fields.timestamp,
                    fields.priority);
  return true;
}

bool FileScanner::ScanFile(int dirFd, const char* name, unsigned char type,
                           const std::string& path, std::vector<Todo>* out, std::string* err) {
  if (IsDevice(dirFd, name, type)) return true;
  int fd = dirs.Open([dirFd, name] { return openat(dirFd, name, kOpenFile); });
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
  auto record = [&](std::string_view text, uint64_t lineStart) {
    return Record(text, lineStart, fd, path, &file, out, err);
  };
  bool ok = lines.ScanFd(fd, static_cast<uint64_t>(st.st_size), std::ref(record));
  close(fd);
  return ok;
}

}  // namespace quillmark
