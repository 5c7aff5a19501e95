#pragma once

// The scan of one file: open it, read it, and turn its candidate lines into
// records.
//
// A FileScanner belongs to one thread of the search and serves every file
// that thread scans, one after another. The records' texts go to the
// scanner's own storage, which the search hands on with the records.

#include <cstdint>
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
  /// search is read or changed.
  [[nodiscard]] bool ScanFile(const FileHandle& dir, const char* name, EntryType type,
                              const std::string& path, std::vector<Todo>* out, std::string* err);

  /// The bytes of all regular files this scanner has scanned, by their
  /// sizes when they were opened.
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
  bool fileAscii = false;  // utf8::IsPlainAscii(*file), once *file is set
  uint64_t scannedBytes = 0;
  std::vector<char> listing;
  std::vector<Todo> records;
};

}  // namespace quillmark
