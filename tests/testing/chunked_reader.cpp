/*
 * Serves a text in seeded random pieces, so the same seed and read sizes give the same cuts again.
 */
#include "testing/chunked_reader.h"

#include <algorithm>
#include <cstring>

namespace testing_util {

ChunkedReader::ChunkedReader(std::string_view text, uint32_t seed) : text_(text), pieces_(seed) {}

void ChunkedReader::FailAfter(size_t bytes) { failAfter_ = bytes; }

long ChunkedReader::Read(char* buf, size_t size) {
  if (size == 0) {
    askedForNothing_ = true;
    return 0;
  }
  if (at_ >= failAfter_) {
    failed_ = true;
    return -1;
  }
  // The draw lies in 1 to size, so n is 0 only at the end.
  const size_t n = std::min(text_.size() - at_, 1 + pieces_() % size);
  std::memcpy(buf, text_.data() + at_, n);
  at_ += n;
  return static_cast<long>(n);
}

}  // namespace testing_util
