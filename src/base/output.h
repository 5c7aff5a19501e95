#pragma once

// Buffered output to a file descriptor or a string, which remembers a
// failed write so that it can be reported once.

#include <string>
#include <string_view>

#include "os/os.h"

namespace quillmark {

/// The size of the pieces in which text is read and written: the output's
/// buffer, the reads of a file, the pieces of a report handed to an Output.
/// Big enough that a system call per piece costs little, small enough to
/// stay in the cache.
inline constexpr size_t kIoChunk = 64 * 1024;

/// A buffered writer over one file descriptor, or over a string for tests.
///
/// All of the program's standard output and standard error goes through one
/// Output each, so text reaches the descriptor in the order it was written,
/// in few large write() calls. A failed write is remembered: later writes
/// are dropped, and failed() and error() tell what happened, so the caller
/// can report it once instead of losing output silently.
class Output {
 public:
  /// Writes to `fd`, which must stay open while the Output is used.
  explicit Output(int fd);
  /// Collects everything written in memory; see text().
  Output();
  ~Output();

  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view text);

  /// Hands everything buffered to the descriptor. Returns false when a write
  /// has failed, now or earlier.
  bool Flush();

  /// True when the descriptor is a terminal (never for an in-memory one).
  bool IsTerminal() const;

  bool failed() const { return static_cast<bool>(firstError); }
  /// Why the first failed write failed; no error when none failed.
  SysError error() const { return firstError; }

  /// For an in-memory Output: everything written so far.
  const std::string& text() const { return buffer; }

 private:
  void WriteAll(const char* data, size_t size);

  int fd;
  SysError firstError;
  std::string buffer;
};

/// The two streams a command writes to.
struct Io {
  Output& out;
  Output& err;
};

}  // namespace quillmark
