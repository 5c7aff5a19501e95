#include "base/terminal_text.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace quillmark {

namespace {

constexpr uint32_t Bit(char c) { return uint32_t{1} << static_cast<unsigned char>(c); }

// The bytes an Escapes value shows as escapes: the C0 controls whose bits
// are set in `c0`, and with `high` DEL, the C1 controls in UTF-8 and the
// stray bytes 0x80 to 0x9F.
struct Rule {
  uint32_t c0;
  bool high;
};

constexpr uint32_t kAllC0 = 0xFFFFFFFF;

Rule RuleOf(Escapes escapes) {
  switch (escapes) {
    case Escapes::kTerminalRecord:
      return {kAllC0 & ~(Bit('\t') | Bit('\n')), true};
    case Escapes::kTerminalLine:
      return {kAllC0 & ~Bit('\t'), true};
    case Escapes::kLineBreaks:
      break;
  }
  return {Bit('\n') | Bit('\v') | Bit('\f') | Bit('\r'), false};
}

// How the character at offset `at` of a text is shown.
enum class Shown { kAsItIs, kByte, kC1 };

struct Unit {
  size_t length;  // bytes of the character; a byte that begins none is one
  Shown shown;
};

Unit UnitAt(std::string_view text, size_t at, const Rule& rule) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x20) return {1, (rule.c0 >> c) & 1 ? Shown::kByte : Shown::kAsItIs};
  if (c < 0x7F || !rule.high) return {1, Shown::kAsItIs};
  if (c == 0x7F) return {1, Shown::kByte};
  // A byte from 0x80 on: the whole character when it begins a valid one,
  // so that the bytes 0x80 to 0x9F inside it are not taken for C1 controls.
  const size_t n = Utf8SequenceLength(text.substr(at));
  if (n == 0) return {1, c <= 0x9F ? Shown::kByte : Shown::kAsItIs};
  if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) return {2, Shown::kC1};
  return {n, Shown::kAsItIs};
}

}  // namespace

bool NeedsEscapes(std::string_view text, Escapes escapes) {
  const Rule rule = RuleOf(escapes);
  for (size_t i = 0; i < text.size();) {
    const Unit unit = UnitAt(text, i, rule);
    if (unit.shown != Shown::kAsItIs) return true;
    i += unit.length;
  }
  return false;
}

std::string WithEscapes(std::string_view text, Escapes escapes) {
  const Rule rule = RuleOf(escapes);
  std::string out;
  out.reserve(text.size() + 8);
  char buf[8];
  for (size_t i = 0; i < text.size();) {
    const Unit unit = UnitAt(text, i, rule);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (unit.shown == Shown::kByte) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (unit.shown == Shown::kC1) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += buf;
    } else {
      out.append(text, i, unit.length);
    }
    i += unit.length;
  }
  return out;
}

}  // namespace quillmark
