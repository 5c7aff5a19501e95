#pragma once

// UTF-8 as the matcher, the message trimming and the column widths read it:
// strict decoding of one sequence, character lengths, white-space trimming.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmark {

/// Length of the valid UTF-8 sequence that begins `s`, or 0 when `s` is
/// empty or does not begin with one. Decoding is strict (RFC 3629): overlong
/// forms, surrogates (U+D800 to U+DFFF) and code points above U+10FFFF are
/// not valid. When `codePoint` is given it receives the decoded value.
size_t Utf8SequenceLength(std::string_view s, uint32_t* codePoint = nullptr);

/// Length in bytes of the character that begins `s`: a valid sequence, or a
/// single byte that begins none. 0 only for an empty `s`.
inline size_t Utf8CharLength(std::string_view s) {
  if (s.empty()) return 0;
  if (static_cast<unsigned char>(s[0]) < 0x80) return 1;
  size_t n = Utf8SequenceLength(s);
  return n == 0 ? 1 : n;
}

/// True when every byte of `s` is ASCII and none is below 13 (CR): each byte
/// is then one character, and none is a TAB, VT, LF or FF. Eight bytes a
/// step.
bool IsPlainAscii(std::string_view s);

/// `s` without leading and trailing white space: U+0009 to U+000D, U+0020,
/// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
/// U+205F and U+3000. A byte that is not valid UTF-8 is not white space.
std::string_view TrimSpace(std::string_view s);

}  // namespace quillmark
