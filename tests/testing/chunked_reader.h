#pragma once

// A text handed out in pieces of random sizes, as a reader for
// quillmark::LineScanner::ScanReader, so that reads cut lines and the
// marker at every place: shared by tests/search_test.cpp and the scanner
// fuzzer.
//
//   testing_util::ChunkedReader reader(text, seed);
//   scanner.ScanReader([&](char* buf, size_t size) { return reader.Read(buf, size); }, sink);

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>

namespace testing_util {

class ChunkedReader {
 public:
  /// Hands out `text`, which must outlive the reader, in pieces whose sizes
  /// come from a generator seeded with `seed`.
  ChunkedReader(std::string_view text, uint32_t seed);

  /// Makes every read fail once `bytes` have been handed out.
  void FailAfter(size_t bytes);

  /// Copies the next piece of the text into `buf`, from 1 to `size` bytes,
  /// and returns its size: 0 at the end of the text, -1 once the reader
  /// fails. A read of 0 bytes is a fault of the caller, which could not
  /// tell its answer from the end: it is noted and answered with 0.
  long Read(char* buf, size_t size);

  /// How many bytes were handed out.
  size_t Given() const { return at_; }

  /// Whether a read failed.
  bool Failed() const { return failed_; }

  /// Whether a read of 0 bytes was asked for.
  bool AskedForNothing() const { return askedForNothing_; }

 private:
  std::string_view text_;
  std::mt19937 pieces_;
  size_t at_ = 0;
  size_t failAfter_ = SIZE_MAX;
  bool failed_ = false;
  bool askedForNothing_ = false;
};

}  // namespace testing_util
