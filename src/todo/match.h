#pragma once

// The TODO pattern and its linear-time matcher: which lines hold an
// annotation, and where its user, message, timestamp and priority lie.

#include <cstddef>
#include <string_view>

namespace quillmark {

/// The literal that every match begins with. The search looks for it
/// before it gives a line to MatchLine.
inline constexpr std::string_view kTodoMarker = "TODO(";

/// The TODO pattern, in RE2 syntax:
///
///   TODO\((?P<user>[a-z].+)\)(?P<msg>.+)(?P<timestamp>\d\d\d\d\D?\d\d\D?\d\d\D?\d\d\D?\d\d\D?(\d\d\.?(\d*))?(\d\d(:\d\d)?)?).(?P<priority>\d)
///
/// It is the definition of what an annotation is: MatchLine must find
/// exactly the groups that RE2's leftmost-first match of it finds on the
/// line, with each byte that begins no valid UTF-8 sequence read as U+FFFD.
/// The program does not link RE2; the differential test
/// (tests/match_test.cpp) and the fuzzer (tests/fuzz/match_fuzzer.cpp)
/// compare MatchLine with RE2 on this text.
extern const char* const kTodoPattern;

/// Where the four named groups of a match lie, as byte offsets into the
/// line that was matched. Every group of a match is set.
struct LineMatch {
  size_t userBegin = 0, userEnd = 0;
  size_t msgBegin = 0, msgEnd = 0;
  size_t timestampBegin = 0, timestampEnd = 0;
  size_t priorityAt = 0;  // the offset of the priority digit

  friend bool operator==(const LineMatch&, const LineMatch&) = default;
};

/// Matches one line (without its line end) against the TODO pattern and
/// fills *m with the groups of the first match. Returns false when the line
/// has no match.
///
/// The line is read as UTF-8 in which every byte that does not begin a
/// valid sequence is a character of its own, so a Latin-1 line matches as
/// it would if each such byte were U+FFFD. This is a linear-time matcher
/// written for this one pattern; it gives the groups that RE2 gives (see
/// kTodoPattern).
bool MatchLine(std::string_view line, LineMatch* m);

}  // namespace quillmark
