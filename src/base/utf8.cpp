#include "base/utf8.h"

#include "base/word_bits.h"

namespace quillmark {

size_t Utf8SequenceLength(std::string_view s, uint32_t* codePoint) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char b0 = p[0];
  if (b0 < 0x80) {
    if (codePoint) *codePoint = b0;
    return 1;
  }
  size_t len;
  uint32_t cp;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;  // a continuation byte, C0/C1 (always overlong) or F5..FF
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (codePoint) *codePoint = cp;
  return len;
}

bool IsPlainAscii(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Eight bytes at a time: a control character below 13 or a byte from
  // 0x80 on.
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) {
      if (p[i] < 13 || p[i] >= 0x80) return false;
    }
    return true;
  }
  for (size_t i = 0; i + 8 < n; i += 8) {
    if (WordHasLessOrHigh(LoadWord(p + i), 13)) return false;
  }
  // The last eight bytes, which may overlap the word before.
  return !WordHasLessOrHigh(LoadWord(p + n - 8), 13);
}

namespace {

bool IsSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  // An ASCII byte is a character of its own: no decoding needed.
  auto asciiSpace = [](unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); };
  // From the front: decode forward.
  while (!s.empty()) {
    const unsigned char first = static_cast<unsigned char>(s.front());
    if (first < 0x80) {
      if (!asciiSpace(first)) break;
      s.remove_prefix(1);
      continue;
    }
    uint32_t c;
    size_t n = Utf8SequenceLength(s, &c);
    if (n == 0 || !IsSpace(c)) break;
    s.remove_prefix(n);
  }
  // From the back: every white-space character is 1 to 3 bytes long; find the
  // start of the last character by trying the shortest valid tail first.
  while (!s.empty()) {
    const unsigned char last = static_cast<unsigned char>(s.back());
    if (last < 0x80) {
      if (!asciiSpace(last)) break;
      s.remove_suffix(1);
      continue;
    }
    size_t cut = 0;
    for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
      uint32_t c;
      std::string_view tail = s.substr(s.size() - len);
      if (Utf8SequenceLength(tail, &c) == len) {
        if (IsSpace(c)) cut = len;
        break;
      }
    }
    if (cut == 0) break;
    s.remove_suffix(cut);
  }
  return s;
}

}  // namespace quillmark
