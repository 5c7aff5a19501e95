#include "search/file_scanner.h"

#include <algorithm>
#include <functional>

#include "base/fatal.h"
#include "base/output.h"
#include "base/utf8.h"
#include "todo/todo_line.h"

namespace quillmark {

namespace {

// Sets *line to the number of the line that starts at `offset` in the open
// file `file`. Only asked for on the way to an error, so it reads the file
// again; fails as a read that failed.
SysError LineNumber(const FileHandle& file, uint64_t offset, uint64_t* line) {
  std::vector<char> buf(kIoChunk);
  *line = 1;
  uint64_t at = 0;
  while (at < offset) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kIoChunk, offset - at));
    SysError err;
    const long n = ReadAt(file, buf.data(), want, at, &err);
    if (n < 0) return err;
    if (n == 0) break;  // cut short since it was scanned
    *line += static_cast<uint64_t>(std::count(buf.data(), buf.data() + n, '\n'));
    at += static_cast<uint64_t>(n);
  }
  return {};
}

}  // namespace

std::string OpenError(const std::string& path, SysError err) {
  return "open " + path + ": " + ErrorText(err);
}

std::string ReadError(const std::string& path, SysError err) {
  return "read " + path + ": " + ErrorText(err);
}

bool FileScanner::Record(std::string_view text, uint64_t lineStart, const FileHandle& fd,
                         const std::string& path, std::string_view* file, std::vector<Todo>* out,
                         std::string* err) {
  LineFields fields;
  std::string parseError;
  switch (ParseTodoLine(text, &fields, &parseError)) {
    case LineResult::kNone:
      return true;
    case LineResult::kBadTimestamp: {
      uint64_t line;
      if (const SysError e = LineNumber(fd, lineStart, &line)) {
        *err = ReadError(path, e);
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
    fileAscii = IsPlainAscii(*file);
  }
  // The user and the message lie one after the other: one pointer serves both.
  out->emplace_back(texts.Add(fields.user, fields.message), fields.user.size(), *file, fileAscii,
                    fields.timestamp, fields.priority);
  return true;
}

bool FileScanner::ScanFile(const FileHandle& dir, const char* name, EntryType type,
                           const std::string& path, std::vector<Todo>* out, std::string* err,
                           bool shortReadIsEnd) {
  // Only a regular file is read. Named pipes may block or never end,
  // devices act on hardware or fail for reasons that say nothing about the
  // tree (an overlay's whiteouts are 0:0 devices), and sockets do not open:
  // none of them is ever opened to be read, also when it takes the place
  // of a file after the listing, or a link leads to it (os/os.h). An entry
  // listed as one of them costs no call at all.
  switch (type) {
    case EntryType::kPipe:
    case EntryType::kSocket:
    case EntryType::kCharDevice:
    case EntryType::kBlockDevice:
      return true;
    default:
      break;
  }
  Descriptor file;
  FileStatus st;
  auto open = [&] {
    return dirs.Open(
        [&](FileHandle* f) { return OpenRegularFileAt(dir, name, f, &st, !shortReadIsEnd); },
        &file);
  };
  // Where the open holds a second descriptor while it runs, that one takes
  // a room of the budget too.
  if (const SysError e = RegularFileOpenDescriptors() > 1 ? dirs.WithRoom(open) : open()) {
    *err = OpenError(path, e);
    return false;
  }
  // Anything but a regular file (a directory reached through a link, or
  // put in the place of a file, for one) yields no lines.
  if (!file.IsOpen()) return true;
  const FileHandle& fd = file.handle();
  std::string_view stored;
  auto record = [&](std::string_view text, uint64_t lineStart) {
    return Record(text, lineStart, fd, path, &stored, out, err);
  };
  SysError readError;
  const LineScanner::End end = lines.ScanFile(fd, st, std::ref(record), &readError);
  scannedBytes += st.sized ? st.size : lines.LastRead();
  if (end == LineScanner::End::kReadFailed) {
    *err = ReadError(path, readError);
    return false;
  }
  return end == LineScanner::End::kDone;
}

bool ThreadRoom::Leaves(size_t bytes) const {
  return AddressSpaceFree(bytes + kSpareRoom + started * kThreadShare);
}

bool ThreadRoom::Make(size_t stackBytes, const std::function<bool()>& make) {
  if (!tight) return make();
  std::lock_guard<std::mutex> lock(mutex);
  return Leaves(stackBytes) && make();
}

bool ThreadRoom::Start(FileScanner& scanner) {
  if (scanner.HasBuffers()) return true;
  if (!tight) return scanner.TakeBuffers();
  std::lock_guard<std::mutex> lock(mutex);
  // Its scan buffers (about four reads) and what it may take later.
  if (!Leaves(4 * kIoChunk + kThreadShare) || !scanner.TakeBuffers()) return false;
  ++started;
  return true;
}

}  // namespace quillmark
