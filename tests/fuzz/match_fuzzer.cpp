// Fuzzes MatchLine, the hand-written matcher of the TODO pattern.
//
// The input without its LF bytes is one line (no line holds an LF), so a
// seed may break a line that would stop a run of quillmark over this tree,
// a bad timestamp after an annotation's start, with an LF anywhere and
// still give the whole line. For every line:
//   - the groups that MatchLine finds lie inside the line, in pattern order,
//     and hold what the pattern says around them ("TODO(", ")", a digit);
//   - MatchLine agrees with reference::MatchLineWithRegex, the RE2
//     reference (tests/testing/regex_match);
//   - both agree with a plain RE2 match of the pattern, compiled here from
//     its own copy of the text, on a line that needs no mapping: the line
//     itself when it is valid UTF-8, else the line with each byte that
//     begins no valid sequence replaced by "#". The pattern cannot tell "#"
//     from U+FFFD (neither is a digit, a lower-case letter or one of its
//     literals, and both are one character), and "#" keeps every offset, so
//     this checks the reference's mapping of offsets through its U+FFFD copy,
//     and kTodoPattern against the text written here.

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/regex_match.h"
#include "testing/utf8_reference.h"
#include "todo/match.h"

namespace {

using quillmark::LineMatch;

// The TODO pattern, written out again rather than taken from kTodoPattern.
constexpr const char* kPattern =
    R"(TODO\((?P<user>[a-z].+)\)(?P<msg>.+)(?P<timestamp>\d\d\d\d\D?\d\d\D?\d\d\D?\d\d\D?\d\d\D?(\d\d\.?(\d*))?(\d\d(:\d\d)?)?).(?P<priority>\d))";

const RE2& Pattern() {
  static const RE2* const re = reference::CompileOrDie(kPattern);
  return *re;
}

// `line` with every byte that begins no valid sequence replaced by '#'.
std::string Placeholders(std::string_view line) {
  std::string out(line);
  for (size_t i = 0; i < line.size();) {
    size_t len = reference::utf8::SequenceAt(line, i);
    if (len == 0) {
      out[i] = '#';
      len = 1;
    }
    i += len;
  }
  return out;
}

std::string Describe(bool found, const LineMatch& m) {
  if (!found) return "no match";
  char buf[160];
  std::snprintf(buf, sizeof buf, "user [%zu,%zu) msg [%zu,%zu) timestamp [%zu,%zu) priority %zu",
                m.userBegin, m.userEnd, m.msgBegin, m.msgEnd, m.timestampBegin, m.timestampEnd,
                m.priorityAt);
  return buf;
}

[[noreturn]] void Fail(const char* what, bool gotFound, const LineMatch& got, bool wantFound,
                       const LineMatch& want) {
  std::fprintf(stderr, "%s\n  MatchLine: %s\n  reference: %s\n", what,
               Describe(gotFound, got).c_str(), Describe(wantFound, want).c_str());
  std::abort();
}

void CheckShape(std::string_view line, const LineMatch& m) {
  const size_t n = line.size();
  bool ok = m.userBegin >= 5 && line.substr(m.userBegin - 5, 5) == "TODO(" &&
            line[m.userBegin] >= 'a' && line[m.userBegin] <= 'z' && m.userBegin + 2 <= m.userEnd &&
            m.userEnd < n && line[m.userEnd] == ')' && m.msgBegin == m.userEnd + 1 &&
            m.msgBegin < m.msgEnd && m.msgEnd == m.timestampBegin &&
            m.timestampBegin + 12 <= m.timestampEnd && m.timestampEnd < m.priorityAt &&
            m.priorityAt < n && line[m.priorityAt] >= '0' && line[m.priorityAt] <= '9';
  if (!ok) {
    std::fprintf(stderr, "groups out of place: %s (line of %zu bytes)\n", Describe(true, m).c_str(),
                 n);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') text += static_cast<char>(data[i]);
  }
  const std::string_view line = text;

  LineMatch got, byRegex;
  const bool gotFound = quillmark::MatchLine(line, &got);
  const bool regexFound = reference::MatchLineWithRegex(line, &byRegex);
  if (gotFound) CheckShape(line, got);
  if (gotFound != regexFound || (gotFound && !(got == byRegex))) {
    Fail("MatchLine differs from MatchLineWithRegex", gotFound, got, regexFound, byRegex);
  }

  LineMatch plain;
  const bool plainFound = reference::MatchRegex(Pattern(), Placeholders(line), &plain);
  if (gotFound != plainFound || (gotFound && !(got == plain))) {
    Fail("MatchLine differs from RE2 on the line with placeholders", gotFound, got, plainFound,
         plain);
  }
  return 0;
}
