#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "test_util.h"
#include "testing/utf8_reference.h"

namespace {

using quillmark::Utf8SequenceLength;
using quillmark::TrimSpace;
using testing_util::ShowBytes;

TEST(Utf8Test, SequenceLength) {
  struct Case {
    std::string_view bytes;
    size_t len;
    uint32_t codePoint;  // only read when len > 0
  };
  const Case kCases[] = {
      {"A", 1, 0x41},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      // Only the first sequence counts.
      {"\xC3\xA9\xC3\xA9", 2, 0xE9},
      {"a\xC3\xA9", 1, 0x61},
      {"", 0, 0},
      // Overlong forms.
      {"\xC0\x80", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xE0\x80\x80", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},
      {"\xF0\x80\x80\x80", 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0},
      // Surrogates.
      {"\xED\xA0\x80", 0, 0},
      {"\xED\xBF\xBF", 0, 0},
      // Above U+10FFFF, and lead bytes that never start a sequence.
      {"\xF4\x90\x80\x80", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      // Truncated sequences.
      {"\xC2", 0, 0},
      {"\xE2\x82", 0, 0},
      {"\xF0\x90\x80", 0, 0},
      // A continuation byte missing in the middle.
      {"\xE2(\xAC", 0, 0},
      {"\xF0\x90(\x80", 0, 0},
      {"\xC2\xC2\x80", 0, 0},
      // Stray continuation bytes.
      {"\x80", 0, 0},
      {"\xBF\x80", 0, 0},
  };
  for (const Case& c : kCases) {
    uint32_t cp = 0xDEADBEEF;
    EXPECT_EQ(c.len, Utf8SequenceLength(c.bytes, &cp)) << ShowBytes(c.bytes);
    if (c.len > 0) {
      EXPECT_EQ(c.codePoint, cp) << ShowBytes(c.bytes);
    }
    EXPECT_EQ(c.len, Utf8SequenceLength(c.bytes)) << ShowBytes(c.bytes);
  }
}

// The decoder the references rest on (tests/testing/utf8_reference), on
// worked cases: the program's decoder is checked against it below.
TEST(Utf8Test, ReferenceIsValidAndCharCount) {
  struct Case {
    std::string_view text;
    bool valid;
    size_t chars;
  };
  const Case kCases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"h\xC3\xA9llo", true, 5},
      {"\xE2\x82\xAC", true, 1},
      {"\xF0\x9F\x98\x80", true, 1},
      {"a\xC2\x80\xE2\x82\xAC\xF0\x9F\x98\x80z", true, 5},
      // Each byte that starts no valid sequence is a character of its own.
      {"\xC0\x80", false, 2},
      {"\xE0\x80\x80", false, 3},
      {"\xF0\x80\x80\x80", false, 4},
      {"\xED\xA0\x80", false, 3},
      {"\xF4\x90\x80\x80", false, 4},
      {"\xE2\x82", false, 2},
      {"a\xE2\x82z", false, 4},
      {"\xF0\x9F\x98", false, 3},
      {"\x80", false, 1},
      {"a\x80z", false, 3},
      {"\xFF\xFE", false, 2},
      // After runs of eight ASCII bytes and more.
      {"01234567", true, 8},
      {"1234567\x80", false, 8},
      {"12345678\xC3\xA9", true, 9},
      {"0123456789abcdef\x80", false, 17},
      {"0123456789abcdef\xE2\x82\xACghijklmnopqrstuv", true, 33},
      {"0123456789\xC3\xA9ghijkl\xC3", false, 18},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.valid, reference::utf8::IsValid(c.text)) << ShowBytes(c.text);
    EXPECT_EQ(c.chars, reference::utf8::CharCount(c.text)) << ShowBytes(c.text);
  }
}

// Utf8SequenceLength and Utf8CharLength agree with the reference decoder, written
// from the table of well-formed sequences, on every pair of bytes and on
// every lead byte and second byte followed by the bytes around the bounds
// of the continuation range, cut at every length.
TEST(Utf8Test, DecoderAgreesWithTheReference) {
  const unsigned char kAround[] = {0x7F, 0x80, 0xBF, 0xC0};
  std::string bytes(4, '\0');
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      for (unsigned char b2 : kAround) {
        for (unsigned char b3 : kAround) {
          bytes[0] = static_cast<char>(b0);
          bytes[1] = static_cast<char>(b1);
          bytes[2] = static_cast<char>(b2);
          bytes[3] = static_cast<char>(b3);
          for (size_t len = 1; len <= 4; ++len) {
            const std::string_view s(bytes.data(), len);
            const size_t want = reference::utf8::SequenceAt(s, 0);
            ASSERT_EQ(want, Utf8SequenceLength(s)) << ShowBytes(s);
            ASSERT_EQ(want == 0 ? 1 : want, quillmark::Utf8CharLength(s)) << ShowBytes(s);
          }
        }
      }
    }
  }
}

// Every white-space character, as UTF-8.
const char* const kSpaces[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

TEST(Utf8Test, TrimSpaceRemovesEachSpaceAtBothEnds) {
  for (const char* space : kSpaces) {
    std::string s = space;
    EXPECT_EQ("x", TrimSpace(s + "x" + s)) << ShowBytes(s);
    EXPECT_EQ("x" + s + "y", TrimSpace(s + s + "x" + s + "y" + s + s)) << ShowBytes(s);
    EXPECT_EQ("", TrimSpace(s)) << ShowBytes(s);
  }
  std::string all;
  for (const char* space : kSpaces) all += space;
  EXPECT_EQ("a", TrimSpace(all + "a" + all));
  EXPECT_EQ("", TrimSpace(all));
  EXPECT_EQ("", TrimSpace(""));
}

TEST(Utf8Test, TrimSpaceKeepsNeighboursOfTheSpaces) {
  // Characters next to the white-space ranges, and look-alikes, are not
  // white space.
  const char* const kNotSpaces[] = {
      "\x08",         "\x0E",         "\x1F",         "!", "\xC2\x84", "\xC2\x86", "\xC2\x9F",
      "\xC2\xA1",     "\xE1\x9A\x81", "\xE1\xA0\x8E",  // U+1681, U+180E
      "\xE1\xBF\xBF", "\xE2\x80\x8B",                  // U+1FFF, U+200B
      "\xE2\x80\xA7", "\xE2\x80\xAA",                  // U+2027, U+202A
      "\xE2\x80\xAE", "\xE2\x80\xB0",                  // U+202E, U+2030
      "\xE2\x81\x9E", "\xE2\x81\xA0",                  // U+205E, U+2060
      "\xE3\x80\x81", "\xEF\xBB\xBF",                  // U+3001, U+FEFF
  };
  for (const char* c : kNotSpaces) {
    std::string s = c;
    EXPECT_EQ(s, TrimSpace(s)) << ShowBytes(s);
    EXPECT_EQ(s, TrimSpace(" " + s + "\xE3\x80\x80")) << ShowBytes(s);
  }
}

TEST(Utf8Test, TrimSpaceStopsAtInvalidBytes) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case kCases[] = {
      {"\x80 x \xFF", "\x80 x \xFF"},
      {" \x80 x \xC2 ", "\x80 x \xC2"},
      // Overlong encodings of U+0020 and U+00A0 are not white space.
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {"\xE0\x82\xA0x\xE0\x82\xA0", "\xE0\x82\xA0x\xE0\x82\xA0"},
      // A truncated U+3000, and a U+3000 followed by a stray byte.
      {"\xE3\x80x \xE3\x80", "\xE3\x80x \xE3\x80"},
      {"x\xE3\x80\x80\x80", "x\xE3\x80\x80\x80"},
      // The space after the stray byte goes; the stray byte stays.
      {"\xC2\xA0\x80x\x80\xC2\xA0", "\x80x\x80"},
      {"\t\xED\xA0\x80 ", "\xED\xA0\x80"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, TrimSpace(c.in)) << ShowBytes(c.in);
}

TEST(Utf8Test, TrimSpaceKeepsInnerSpace) {
  EXPECT_EQ("a \xE3\x80\x80 b\t\tc", TrimSpace("  a \xE3\x80\x80 b\t\tc\t\r\n"));
  EXPECT_EQ("fix the parser", TrimSpace(" fix the parser "));
}

}  // namespace

namespace {

// Every byte value at every place of texts of 0 to 20 bytes: the word at a
// time test agrees with the byte rule, also where the odd byte falls in
// the tail after the last whole word.
TEST(Utf8Test, IsPlainAsciiAtEveryPlace) {
  EXPECT_TRUE(quillmark::IsPlainAscii(""));
  for (size_t n = 1; n <= 20; ++n) {
    for (size_t at = 0; at < n; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string text(n, 'x');
        text[at] = static_cast<char>(b);
        const bool want = b >= 13 && b < 0x80;
        EXPECT_EQ(want, quillmark::IsPlainAscii(text)) << n << " bytes, " << b << " at " << at;
      }
    }
  }
}

}  // namespace
