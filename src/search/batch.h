#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace quillmark {

/// Opens and reads small files of one directory a batch at a time: one
/// submission to the kernel's io_uring queue for the whole batch, where
/// opening, reading and closing each file one by one costs four system
/// calls. On trees of many small files those calls are most of the time.
///
/// It only ever reads what it can read at once: a file is opened without
/// following a symbolic link, is read only when it can be read with no wait
/// (a regular file in the page cache, not a pipe or a socket), and counts as
/// read whole only when a second read finds its end. Every other file (a
/// link, a big file, a file not cached, one that fails to open) is left to
/// the caller, which scans it the ordinary way; so what a batch gives is
/// always what an ordinary read would have given.
class BatchReader {
 public:
  /// Files in one batch, and the bytes of a file that a batch reads whole.
  static constexpr size_t kMaxFiles = 8;
  static constexpr size_t kMaxBytes = 32 * 1024;

  BatchReader();
  ~BatchReader();
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  /// False when the kernel lacks what a batch needs or forbids it; then
  /// every file is the caller's. The queue is set up on the first call, by
  /// the thread that then uses it.
  bool Usable();

  /// Opens and reads `names[0, count)`, entries of the directory `dirFd`;
  /// count is at most kMaxFiles. Returns false when the batch could not be
  /// run at all: every file is then the caller's, and the reader is no
  /// longer usable.
  bool Read(int dirFd, const char* const* names, size_t count);

  /// After a successful Read: true with *contents set when file i was read
  /// whole. The bytes stay valid until the next Read.
  bool Whole(size_t i, std::string_view* contents) const;

 private:
  struct Queue;
  enum class State { kUntried, kReady, kUnusable };
  State state = State::kUntried;
  std::unique_ptr<Queue> queue;
};

}  // namespace quillmark
