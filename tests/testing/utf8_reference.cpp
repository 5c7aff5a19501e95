/*
 * Judges UTF-8 one sequence at a time: SequenceAt checks the bytes at an offset, and the two walks
 * over a whole text step by the length it returns, so both follow the same table.
 */
#include "testing/utf8_reference.h"

namespace reference::utf8 {

namespace {

bool InRange(std::string_view s, size_t i, unsigned char lo, unsigned char hi) {
  // A sequence cut off by the end of the text fails here, before any read past it.
  if (i >= s.size()) return false;
  const auto c = static_cast<unsigned char>(s[i]);
  return c >= lo && c <= hi;
}

}  // namespace

size_t SequenceAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[i]);
  // The rows of the table of well-formed sequences: the lead byte decides
  // the range of the second byte, the bytes after it are 80..BF.
  auto tail = [&](size_t from, size_t count) {
    for (size_t k = from; k < from + count; ++k) {
      if (!InRange(s, i + k, 0x80, 0xBF)) return false;
    }
    return true;
  };
  if (c <= 0x7F) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(1, 1) ? 2 : 0;
  // A second byte below A0 would spell a character under U+0800 in three bytes, so E0 80 80 gives
  // 0.
  if (c == 0xE0) return InRange(s, i + 1, 0xA0, 0xBF) && tail(2, 1) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return tail(1, 2) ? 3 : 0;
  if (c == 0xED) return InRange(s, i + 1, 0x80, 0x9F) && tail(2, 1) ? 3 : 0;
  if (c == 0xF0) return InRange(s, i + 1, 0x90, 0xBF) && tail(2, 2) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return tail(1, 3) ? 4 : 0;
  if (c == 0xF4) return InRange(s, i + 1, 0x80, 0x8F) && tail(2, 2) ? 4 : 0;
  return 0;
}

bool IsValid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t len = SequenceAt(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

size_t CharCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    const size_t len = SequenceAt(s, i);
    // A length of 0 must still move on by one or the loop would never end; a cut-off E2 82 counts
    // two.
    i += len == 0 ? 1 : len;
  }
  return count;
}

}  // namespace reference::utf8
