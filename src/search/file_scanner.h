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

#include "search/batch.h"
#include "search/dir_pool.h"
#include "search/line_scanner.h"
#include "todo/todo.h"

namespace quillmark {

/// "open PATH: reason", the error of a path that cannot be opened.
std::string OpenError(const std::string& path, int errnum);

class FileScanner {
 public:
  /// Opens files through `pool`, which must outlive the scanner; without
  /// one, with plain system calls.
  explicit FileScanner(DirPool* pool = nullptr) : pool(pool) {}
  FileScanner(const FileScanner&) = delete;
  FileScanner& operator=(const FileScanner&) = delete;

  /// Opens `name` in the directory `dirFd` (following links) without ever
  /// waiting, reads it if it is a regular file, and appends its records to
  /// *out. `type` is the entry's DT_* type from its listing. Pipes and
  /// directories give no records; a device, or a link to one, is not even
  /// opened. Returns false with *err set when the file cannot be opened
  /// ("open PATH: reason") or holds a bad timestamp ("PATH:LINE: parsing
  /// time ..."). A function of the path alone: nothing else of the search
  /// is read or changed.
  [[nodiscard]] bool ScanFile(int dirFd, const char* name, unsigned char type,
                              const std::string& path, std::vector<Todo>* out, std::string* err);

  /// The same for a file that a batch read whole: `contents` is all of it.
  [[nodiscard]] bool ScanContents(std::string_view contents, const std::string& path,
                                   std::vector<Todo>* out, std::string* err);

  /// Batches pay where most files are read whole. Where few are (big files,
  /// pages not cached, a file system that cannot read without waiting) each
  /// file would be opened twice, so batches are left off for a while there.
  /// BatchesOn tells whether to batch the next files; CountBatched and
  /// CountUnbatched tell the scanner how each file was read.
  bool BatchesOn() const { return pausedFor == 0; }
  void CountBatched(bool whole);
  void CountUnbatched();

  /// The batch reader of this thread.
  BatchReader& batch() { return batchReader; }
  /// Room for the records of one task of this thread, kept between tasks.
  std::vector<Todo>& gathered() { return records; }

  /// Room for a directory listing of this thread (search/tree.h).
  std::vector<char>& scratch() { return listing; }

  /// The bytes the records of this scanner point into; the search takes
  /// them over when the scan is done.
  TextStorage& storage() { return texts; }

 private:
  static constexpr uint32_t kCountEvery = 128;  // files
  static constexpr uint32_t kPause = 4096;      // files

  // Makes the record of one candidate line, if it matches. `lineNumber`
  // gives the number of the line that starts at an offset, for the error;
  // *file is the path in storage once a record of the file needed it.
  template <typename LineNumberAt>
  bool Record(std::string_view text, uint64_t lineStart, const std::string& path,
              std::string_view* file, std::vector<Todo>* out, std::string* err,
              const LineNumberAt& lineNumber);

  DirPool* pool;
  LineScanner lines;
  BatchReader batchReader;
  TextStorage texts;
  std::vector<char> listing;
  uint32_t counted = 0, wholeCount = 0, pausedFor = 0;
  std::vector<Todo> records;
};

}  // namespace quillmark
