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
#include "base/utf8.h"
#include "todo/todo_line.h"

namespace quillmark {

namespace {

// Never waits: a named pipe opens at once, and a device's open does not
// make it the controlling terminal.
constexpr int kOpenFile = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Sets *line to the number of the line that starts at `offset` in the open
// file `fd`. Only asked for on the way to an error, so it reads the file
// again; returns 0, or the errno of a read that failed.
int LineNumber(int fd, uint64_t offset, uint64_t* line) {
  constexpr size_t kPiece = kIoChunk;
  std::vector<char> buf(kPiece);
  *line = 1;
  uint64_t at = 0;
  while (at < offset) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, offset - at));
    ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;  // cut short since it was scanned
    *line += static_cast<uint64_t>(std::count(buf.data(), buf.data() + n, '\n'));
    at += static_cast<uint64_t>(n);
  }
  return 0;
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

std::string ReadError(const std::string& path, int errnum) {
  return "read " + path + ": " + ErrorText(errnum);
}

bool FileScanner::Record(std::string_view text, uint64_t lineStart, int fd,
                         const std::string& path, std::string_view* file, std::vector<Todo>* out,
                         std::string* err) {
  LineFields fields;
  std::string parseError;
  switch (ParseTodoLine(text, &fields, &parseError)) {
    case LineResult::kNone:
      return true;
    case LineResult::kBadTimestamp: {
      uint64_t line;
      if (const int errnum = LineNumber(fd, lineStart, &line); errnum != 0) {
        *err = ReadError(path, errnum);
      } else {
        *err = path + ":" + std::to_string(line) + ": " + parseError;
      }
      return false;
    }
    case LineResult::kTodo:
      break;
  }
  // The path in storage, once a record needs it; the file's records share it.
  if (file->empty()) {
    *file = texts.Add(path);
    fileAscii = utf8::IsPlainAscii(*file);
  }
  out->emplace_back(texts.Add(fields.user), *file, fileAscii, texts.Add(fields.message),
                    fields.timestamp, fields.priority);
  return true;
}

bool FileScanner::ScanFile(int dirFd, const char* name, unsigned char type,
                           const std::string& path, std::vector<Todo>* out, std::string* err) {
  if (IsDevice(dirFd, name, type)) return true;
  // An entry listed as a link, or of a type the listing did not give, has
  // just been checked where it leads. Any other is opened without following
  // a link: should a link have taken its place since the listing, the open
  // fails with ELOOP, and the link is checked and opened as a listed one.
  const bool checked = type == DT_LNK || type == DT_UNKNOWN;
  int fd = dirs.Open([dirFd, name, checked] {
    return openat(dirFd, name, checked ? kOpenFile : kOpenFile | O_NOFOLLOW);
  });
  if (fd < 0 && errno == ELOOP && !checked) {
    if (IsDevice(dirFd, name, DT_LNK)) return true;
    fd = dirs.Open([dirFd, name] { return openat(dirFd, name, kOpenFile); });
  }
  if (fd < 0) {
    *err = OpenError(path, errno);
    return false;
  }
  // Decide by the opened file, not by the listing: the entry may have been
  // replaced since, by a pipe, for one. Pipes and devices may block or
  // never end: they are opened, not read. A directory (reached through a
  // link, or put in the place of a file) yields no lines either: it is not
  // read, so its EISDIR is never seen.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int errnum = errno;
    close(fd);
    *err = ReadError(path, errnum);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return true;
  }
  scannedBytes += static_cast<uint64_t>(st.st_size);
  std::string_view file;
  auto record = [&](std::string_view text, uint64_t lineStart) {
    return Record(text, lineStart, fd, path, &file, out, err);
  };
  int readError = 0;
  const LineScanner::End end =
      lines.ScanFd(fd, static_cast<uint64_t>(st.st_size), std::ref(record), &readError);
  close(fd);
  if (end == LineScanner::End::kReadFailed) {
    *err = ReadError(path, readError);
    return false;
  }
  return end == LineScanner::End::kDone;
}

}  // namespace quillmark
