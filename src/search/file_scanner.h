#pragma once

// The scan of one file: open it, read it, and turn its candidate lines into
// records.
//
// A FileScanner belongs to one thread of the search and serves every file
// that thread scans, one after another. The records' texts go to the
// scanner's own storage, which the search hands on with the records.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"
#include "search/dir_cache.h"
#include "search/line_scanner.h"
#include "todo/todo.h"

namespace quillmark {

/// "open PATH: reason", the error of a path that cannot be opened.
std::string OpenError(const std::string& path, SysError err);

/// "read PATH: reason", the error of a file or directory whose read failed
/// after its open.
std::string ReadError(const std::string& path, SysError err);

class FileScanner {
 public:
  /// Opens files through `dirs`, the open directories of the scanner's
  /// thread, which must outlive the scanner.
  explicit FileScanner(DirCache& dirs) : dirs(dirs) {}
  FileScanner(const FileScanner&) = delete;
  FileScanner& operator=(const FileScanner&) = delete;

  /// Opens `name` in the open directory `dir` (following links) without
  /// ever waiting, reads it if it is a regular file, and appends its
  /// records to *out. `type` is the entry's type from its listing.
  /// Directories, named pipes, sockets and devices, and links to them, give
  /// no records and are never opened to be read, also when they took the
  /// entry's place after the listing (os/os.h's OpenRegularFileAt says what
  /// the portable build can promise there). Returns false with *err set
  /// when the file cannot be opened ("open PATH: reason"), a read of it
  /// fails ("read PATH: reason") or it holds a bad timestamp ("PATH:LINE:
  /// parsing time ..."). A function of the path alone: nothing else of the
  /// search is read or changed. `shortReadIsEnd`: ShortReadIsEnd(dir),
  /// where the file is opened without its size.
  [[nodiscard]] bool ScanFile(const FileHandle& dir, const char* name, EntryType type,
                              const std::string& path, std::vector<Todo>* out, std::string* err,
                              bool shortReadIsEnd = false);

  /// Has the buffers of the scans, if it has not yet: false, with nothing
  /// taken, where there is no memory for them. A scan without them takes
  /// them as any memory is had, and ends the run where there is none.
  [[nodiscard]] bool TakeBuffers() { return lines.TakeBuffer(); }
  bool HasBuffers() const { return lines.HasBuffer(); }

  /// The bytes of all regular files this scanner has scanned: their sizes
  /// when they were opened, or what was read of them.
  uint64_t scanned() const { return scannedBytes; }

  /// Room for the records of one task of this thread, kept between tasks.
  std::vector<Todo>& gathered() { return records; }

  /// Room for a directory listing of this thread (search/tree.h).
  std::vector<char>& scratch() { return listing; }

  /// The bytes the records of this scanner point into; the search takes
  /// them over when the scan is done.
  TextStorage& storage() { return texts; }

 private:
  // Makes the record of one candidate line of the open file `fd`, if it
  // matches; *file is the path in storage once a record of the file
  // needed it.
  bool Record(std::string_view text, uint64_t lineStart, const FileHandle& fd,
              const std::string& path, std::string_view* file, std::vector<Todo>* out,
              std::string* err);

  DirCache& dirs;
  LineScanner lines;
  TextStorage texts;
  bool fileAscii = false;  // IsPlainAscii(*file), once *file is set
  uint64_t scannedBytes = 0;
  std::vector<char> listing;
  std::vector<Todo> records;
};

/// Whether one more thread of the search may start, where the address
/// space is limited; elsewhere every thread that can be made starts. A
/// thread that took the memory the run needs later would end it with "out
/// of memory" where fewer threads give the report, so each start, one at a
/// time, leaves room for the run and for what each thread started may
/// still take (its storage's first block, its listings). One for all the
/// threads of a search.
class ThreadRoom {
 public:
  /// The room left beside the threads' for the run to grow.
  static constexpr size_t kSpareRoom = 4 << 20;
  /// What a started thread may take beside its scan buffers.
  static constexpr size_t kThreadShare = 3 << 19;

  /// Says whether the address space is limited; before any start.
  void Limit(bool limited) { tight = limited; }

  /// Calls `make`, which makes a thread with a stack of `stackBytes` and
  /// returns whether it did, where the stack leaves the room; false, and
  /// `make` not called, where it does not.
  bool Make(size_t stackBytes, const std::function<bool()>& make);

  /// Gives the scanner of a thread other than the caller's its buffers as
  /// it starts its first task, where they leave the room: false, with
  /// nothing taken, where they do not, or cannot be had.
  bool Start(FileScanner& scanner);

 private:
  // True when `bytes` more leave the room; under the mutex.
  bool Leaves(size_t bytes) const;

  bool tight = false;
  std::mutex mutex;
  size_t started = 0;  // scanners that took their buffers
};

}  // namespace quillmark
