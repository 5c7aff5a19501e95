#pragma once

// The line scanner: it finds the lines of a file that may hold an
// annotation.
//
// A candidate line is one no longer than kMaxLine that contains "TODO(";
// the scanner hands the sink its text from the first "TODO(" to the line's
// end (without the line feed and one carriage return before it) and the
// offset in the file at which the line starts. Lines without the literal
// are never looked at twice, so a scan costs little more than the read.
//
// LineScanner reads a file in large pieces through a reader.
//
//   LineScanner lines;
//   SysError readError;
//   auto end = lines.ScanFile(file, size, [&](std::string_view text, uint64_t lineStart) {
//     ...
//     return true;  // false stops the scan
//   }, &readError);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/output.h"
#include "os/os.h"

namespace quillmark {

/// The longest line that is matched: 65,535 bytes before its line feed (a
/// carriage return that is dropped counts among them). Longer lines are
/// skipped, and the scan goes on with the next line.
inline constexpr size_t kMaxLine = 65535;

/// Finds the candidate lines of one file while reading it in large pieces.
/// Its memory is fixed when it is made: room for two reads and two lines of
/// kMaxLine, whatever the files hold. One scanner serves any number of
/// files, one after another, on one thread.
class LineScanner {
 public:
  /// Called for each candidate line; returns false to stop the scan.
  using Sink = std::function<bool(std::string_view text, uint64_t lineStart)>;

  /// Reads up to `size` bytes into `buf`; returns the count, 0 at the end,
  /// or a negative value on failure.
  using Reader = std::function<long(char* buf, size_t size)>;

  /// How a scan ended.
  enum class End {
    kDone,        // at the end of what the reader gives
    kStopped,     // the sink returned false
    kReadFailed,  // a read failed; lines ended before it were handed on
  };

  /// `readSize` is the size of each read; tests make it small to cut lines
  /// and the literal at every place.
  explicit LineScanner(size_t readSize = kIoChunk);

  /// Scans everything `read` gives.
  End ScanReader(const Reader& read, const Sink& sink);

  /// Scans the open file `file` from its read position. `size` is the
  /// file's size when it was opened, 0 when unknown: reading stops once
  /// that much has been read (a file that grows during the scan is read as
  /// it was), or at the end of the file. When a read fails, *readError
  /// says why.
  End ScanFile(const FileHandle& file, uint64_t size, const Sink& sink, SysError* readError);

 private:
  // Room before the place reads go to, for the part of a line that a read
  // left; aligned.
  static constexpr size_t kAlign = 64;
  static constexpr size_t kHead = (kMaxLine + 8 + kAlign - 1) / kAlign * kAlign;
  // Kept bytes up to this many are moved before every read, to keep it
  // aligned.
  static constexpr size_t kSmallKeep = 64;

  size_t readSize;
  // Not zeroed: only the pages that reads reach are ever touched.
  std::unique_ptr<char[]> buffer;
};

}  // namespace quillmark
