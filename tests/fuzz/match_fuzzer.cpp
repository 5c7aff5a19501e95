// Fuzzes MatchLine, the hand-written matcher of the TODO pattern.
//
// The input, up to its first LF, is one line. For every line:
//   - the groups that MatchLine finds lie inside the line, in pattern order,
//     and hold what the pattern says around them ("TODO(", ")", a digit);
//   - MatchLine agrees with MatchLineWithRegex, the RE2 reference;
//   - both agree with a plain RE2 match of the pattern, compiled here from
//     its own copy of the text, on a line that needs no mapping: the line
//     itself when it is valid UTF-8, else the line with each byte that
//     begins no valid sequence replaced by "#". The pattern cannot tell "#"
//     from U+FFFD (neither is a digit, a lower-case letter or one of its
//     literals, and both are one character), and "#" keeps every offset, so
//     this checks the invalid-UTF-8 mapping of the reference against a
//     decoder written apart from it.

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "todo/match.h"

namespace {

using quillmark::LineMatch;

// The TODO pattern, written out again rather than taken from kTodoPattern.
constexpr const char* kPattern =
    R"(TODO\((?P<user>[a-z].+)\)(?P<msg>.+)(?P<timestamp>\d\d\d\d\D?\d\d\D?\d\d\D?\d\d\D?\d\d\D?(\d\d\.?(\d*))?(\d\d(:\d\d)?)?).(?P<priority>\d))";

const RE2& Pattern() {
  static const RE2* const re = [] {
    RE2::Options options;
    options.set_log_errors(false);
    auto* r = new RE2(kPattern, options);
    if (!r->ok()) {
      std::fprintf(stderr, "pattern: %s\n", r->error().c_str());
      std::abort();
    }
    return r;
  }();
  return *re;
}

// Length of the strict (RFC 3629) UTF-8 sequence at s[i], or 0 when none
// begins there.
size_t SequenceAt(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// `line` with every byte that begins no valid sequence replaced by '#'.
std::string Placeholders(std::string_view line) {
  std::string out(line);
  for (size_t i = 0; i < line.size();) {
    size_t len = SequenceAt(line, i);
    if (len == 0) {
      out[i] = '#';
      len = 1;
    }
    i += len;
  }
  return out;
}

bool PlainMatch(const std::string& text, LineMatch* m) {
  re2::StringPiece groups[9];
  if (!Pattern().Match(text, 0, text.size(), RE2::UNANCHORED, groups, 9)) return false;
  auto at = [&](const char* p) { return static_cast<size_t>(p - text.data()); };
  m->userBegin = at(groups[1].data());
  m->userEnd = at(groups[1].data() + groups[1].size());
  m->msgBegin = at(groups[2].data());
  m->msgEnd = at(groups[2].data() + groups[2].size());
  m->timestampBegin = at(groups[3].data());
  m->timestampEnd = at(groups[3].data() + groups[3].size());
  m->priorityAt = at(groups[8].data());
  return true;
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
  std::string_view line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\n'));

  LineMatch got, reference;
  const bool gotFound = quillmark::MatchLine(line, &got);
  const bool referenceFound = quillmark::MatchLineWithRegex(line, &reference);
  if (gotFound) CheckShape(line, got);
  if (gotFound != referenceFound || (gotFound && !(got == reference))) {
    Fail("MatchLine differs from MatchLineWithRegex", gotFound, got, referenceFound, reference);
  }

  LineMatch plain;
  const bool plainFound = PlainMatch(Placeholders(line), &plain);
  if (gotFound != plainFound || (gotFound && !(got == plain))) {
    Fail("MatchLine differs from RE2 on the line with placeholders", gotFound, got, plainFound,
         plain);
  }
  return 0;
}
