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
/// Its memory is fixed once it is had, by TakeBuffer or the first scan:
/// room for two reads and two lines of kMaxLine, whatever the files hold.
/// One scanner serves any number of files, one after another, on one
/// thread.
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
  /// Nothing is allocated yet.
  explicit LineScanner(size_t readSize = kIoChunk);

  /// Has the scanner's memory, if it has not yet: false, with nothing
  /// taken, when there is none to be had. A scan without it takes it as
  /// any allocation does, and ends the run when there is none.
  [[nodiscard]] bool TakeBuffer();
  bool HasBuffer() const { return buffer != nullptr; }

  /// Scans everything `read` gives.
  End ScanReader(const Reader& read, const Sink& sink);

  /// Scans the open file `file`, read from its start, whose status was
  /// `status` when it was opened: reading stops once `status.size` bytes
  /// have been read (a file that grows during the scan is read as it was),
  /// or at the end of the file (a size of 0 reads to the end). When a read
  /// fails, *readError says why. A hole of at least kMinHole bytes, in a
  /// file whose allocated bytes say it may have one, is not read: it lies
  /// in a line too long to match, and the scan goes on after it with the
  /// same lines and line starts as if its zeros had been read.
  ///
  /// A status that is not `sized` (the file opened without a stat) is
  /// learned as the file is read: a read that returns fewer bytes than
  /// asked is its end, which the caller knows of the file's file system
  /// (os/os.h's ShortReadIsEnd); where the first read fills the buffer,
  /// the file is stat'ed then, and its holes, if it has any, skipped from
  /// there on.
  End ScanFile(const FileHandle& file, const FileStatus& status, const Sink& sink,
               SysError* readError);
  /// The bytes the last ScanFile read.
  uint64_t LastRead() const { return lastRead; }

  /// The shortest hole that is skipped: the line that holds it is longer
  /// than kMaxLine.
  static constexpr uint64_t kMinHole = kMaxLine + 1;

 private:
  // Room before the place reads go to, for the part of a line that a read
  // left; aligned.
  static constexpr size_t kAlign = 64;
  static constexpr size_t kHead = (kMaxLine + 8 + kAlign - 1) / kAlign * kAlign;
  // Kept bytes up to this many are moved before every read, to keep it
  // aligned.
  static constexpr size_t kSmallKeep = 64;

  // Scans `file` from offset 0 by ReadAt, skipping the holes of at least
  // kMinHole that the system reports.
  End ScanSparse(const FileHandle& file, uint64_t size, const Sink& sink, SysError* readError);
  // Scans `file`, whose size is not known, as ScanFile says.
  End ScanUnsized(const FileHandle& file, const Sink& sink, SysError* readError);

  size_t readSize;
  // Not zeroed: only the pages that reads reach are ever touched.
  std::unique_ptr<char[]> buffer;
  // Set by a reader that returned 0 at the start of a hole: the file
  // offset the scan goes on at, past the hole; 0 when none.
  uint64_t skipTo = 0;
  uint64_t lastRead = 0;
};

}  // namespace quillmark
