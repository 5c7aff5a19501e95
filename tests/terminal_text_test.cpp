#include "base/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_util.h"
#include "testing/utf8_reference.h"

namespace {

using namespace std::string_view_literals;
using quillmark::Escapes;
using quillmark::NeedsEscapes;
using quillmark::WithEscapes;
using testing_util::ShowBytes;

// Each text as a record on a terminal, the fatal line on a terminal and the
// fatal line in a pipe show it.
TEST(TerminalTextTest, EscapesByWhereTheTextGoes) {
  struct Case {
    std::string_view text, record, terminalLine, pipeLine;
  };
  const Case kCases[] = {
      {"src/a.c fix it", "src/a.c fix it", "src/a.c fix it", "src/a.c fix it"},
      {"", "", "", ""},
      // C1 controls as raw bytes, which an 8-bit terminal obeys: CSI, OSC,
      // ST, and the ends of the range.
      {"a\x9b"
       "31mred",
       "a\\x9b31mred", "a\\x9b31mred",
       "a\x9b"
       "31mred"},
      {"\x9d"
       "0;title\x9c",
       "\\x9d0;title\\x9c", "\\x9d0;title\\x9c",
       "\x9d"
       "0;title\x9c"},
      {"\x80\x9f", "\\x80\\x9f", "\\x80\\x9f", "\x80\x9f"},
      // The C1 control CSI written in UTF-8.
      {"caf\xc2\x9b", "caf\\u009b", "caf\\u009b", "caf\xc2\x9b"},
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f", "\\u0080\\u009f", "\xc2\x80\xc2\x9f"},
      // Valid characters whose bytes include 0x80 to 0x9F stay whole: U+201B,
      // U+00A0, U+1F600.
      {"\xe2\x80\x9b", "\xe2\x80\x9b", "\xe2\x80\x9b", "\xe2\x80\x9b"},
      {"\xc2\xa0\xf0\x9f\x98\x80", "\xc2\xa0\xf0\x9f\x98\x80", "\xc2\xa0\xf0\x9f\x98\x80",
       "\xc2\xa0\xf0\x9f\x98\x80"},
      // Sequences that are not valid UTF-8 (an overlong form, a surrogate, a
      // cut one): their bytes 0x80 to 0x9F are stray, the others stay.
      {"\xe0\x9b\x80", "\xe0\\x9b\\x80", "\xe0\\x9b\\x80", "\xe0\x9b\x80"},
      {"\xed\xa0\x80", "\xed\xa0\\x80", "\xed\xa0\\x80", "\xed\xa0\x80"},
      {"\xe2\x80", "\xe2\\x80", "\xe2\\x80", "\xe2\x80"},
      {"\xc2", "\xc2", "\xc2", "\xc2"},
      {"\xa0\xc0\xff", "\xa0\xc0\xff", "\xa0\xc0\xff", "\xa0\xc0\xff"},
      // C0 controls and DEL. TAB is a cell's end to the table writer and
      // breaks no line; LF ends a row of a record, but never the fatal line.
      {"a\tb", "a\tb", "a\tb", "a\tb"},
      {"a\nb", "a\nb", "a\\x0ab", "a\\x0ab"},
      {"a\vb\fc\rd", "a\\x0bb\\x0cc\\x0dd", "a\\x0bb\\x0cc\\x0dd", "a\\x0bb\\x0cc\\x0dd"},
      {"\x1b]0;t\x07\x7f", "\\x1b]0;t\\x07\\x7f", "\\x1b]0;t\\x07\\x7f", "\x1b]0;t\x07\x7f"},
      {"a\0b\x1f"sv, "a\\x00b\\x1f", "a\\x00b\\x1f", "a\0b\x1f"sv},
      // A name that would make one failure two lines, the second forged.
      {"open x\n2026-12-31 00:00:00 forged line: no such file or directory",
       "open x\n2026-12-31 00:00:00 forged line: no such file or directory",
       "open x\\x0a2026-12-31 00:00:00 forged line: no such file or directory",
       "open x\\x0a2026-12-31 00:00:00 forged line: no such file or directory"},
  };
  for (const Case& c : kCases) {
    const struct {
      Escapes escapes;
      std::string_view want;
    } kWays[] = {{Escapes::kTerminalRecord, c.record},
                 {Escapes::kTerminalLine, c.terminalLine},
                 {Escapes::kLineBreaks, c.pipeLine}};
    for (const auto& way : kWays) {
      const std::string got = WithEscapes(c.text, way.escapes);
      EXPECT_EQ(ShowBytes(way.want), ShowBytes(got))
          << ShowBytes(c.text) << " as " << static_cast<int>(way.escapes);
      // ShowBytes shows ESC and "\x1b" alike: the bytes must match too.
      EXPECT_TRUE(way.want == got) << ShowBytes(c.text);
      EXPECT_EQ(way.want != c.text, NeedsEscapes(c.text, way.escapes))
          << ShowBytes(c.text) << " as " << static_cast<int>(way.escapes);
    }
  }
}

// What of `shown` would drive a terminal, told by the reference decoder:
// a byte below 0x20 but TAB (and LF, with `lineFeed`), DEL, a C1 control in
// UTF-8 or a byte from 0x80 to 0x9F that is part of no valid character.
// Empty when there is none.
std::string DrivingByte(std::string_view shown, bool lineFeed) {
  for (size_t i = 0; i < shown.size();) {
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    const size_t n = reference::utf8::SequenceAt(shown, i);
    if ((c < 0x20 && c != '\t' && (c != '\n' || !lineFeed)) || c == 0x7f ||
        (n == 0 && c >= 0x80 && c <= 0x9f) ||
        (n == 2 && c == 0xc2 && static_cast<unsigned char>(shown[i + 1]) <= 0x9f)) {
      return "at " + std::to_string(i) + " of " + ShowBytes(shown);
    }
    i += n == 0 ? 1 : n;
  }
  return "";
}

// Whatever a text holds, a record on a terminal is shown nothing that
// drives it but TAB and LF, and the fatal line nothing but TAB; in a pipe
// the fatal line holds no line break: every pair of bytes, at the end of a
// text and before a continuation byte.
TEST(TerminalTextTest, NothingThatDrivesATerminalIsLeft) {
  std::string text(3, '\0');
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      text[0] = static_cast<char>(a);
      text[1] = static_cast<char>(b);
      text[2] = '\x80';
      for (size_t n : {size_t{2}, size_t{3}}) {
        const std::string_view t(text.data(), n);
        EXPECT_EQ("", DrivingByte(WithEscapes(t, Escapes::kTerminalRecord), true));
        EXPECT_EQ("", DrivingByte(WithEscapes(t, Escapes::kTerminalLine), false));
        EXPECT_EQ(std::string::npos,
                  WithEscapes(t, Escapes::kLineBreaks).find_first_of("\n\v\f\r"sv))
            << ShowBytes(t);
      }
    }
  }
}

}  // namespace
