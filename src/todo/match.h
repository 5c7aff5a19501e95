#pragma once

// The TODO pattern and its linear-time matcher: which lines hold an
// annotation, and where its user, message, timestamp and priority lie.

#include <cstddef>
#include <string_view>

namespace quillmark {

// The fixed bytes of the pattern before its timestamp (the marker and the
// byte that closes the user), and the offsets the fast code takes from
// them. The matcher (todo/match.cpp) and the literal search
// (search/find_todo.cpp) use these names, never the bytes or offsets
// themselves. A change of the pattern involves, besides kTodoPattern:
// - a new marker: kTodoMarker alone; the anchors and offsets follow from
//   it, and the static asserts of find_todo.cpp say whether the search
//   still fits them;
// - the user or message group: kUserEnd, kMinUserBytes, kMinMessageBytes,
//   and IsLower in match.cpp for the user's first character; a static
//   assert in match.cpp holds these to the pattern's opening;
// - the timestamp or priority: the class Tail in match.cpp, which spells
//   that part of the pattern out, and the timestamp parser (timestamp.h);
// - the tests: the worked lines and the generator's pieces of
//   tests/match_test.cpp (the reference, tests/testing/regex_match, reads
//   kTodoPattern itself), TodoLine of tests/test_util.h, and the fuzz
//   dictionaries tests/fuzz/match.dict and scanner.dict with the seeds of
//   tests/fuzz/corpus.

/// The literal that every match begins with. The search looks for it
/// before it gives a line to MatchLine.
inline constexpr std::string_view kTodoMarker = "TODO(";

/// The literal search compares two bytes of the marker at every position,
/// its first and its last, and compares the rest only where both agree.
/// kMarkerAnchorDistance is how far the second anchor lies from the first.
inline constexpr size_t kMarkerAnchorDistance = kTodoMarker.size() - 1;
inline constexpr char kMarkerFirstAnchor = kTodoMarker.front();
inline constexpr char kMarkerSecondAnchor = kTodoMarker[kMarkerAnchorDistance];

/// The byte that closes the user group, right after the marker
/// ("[a-z].+" then "\)").
inline constexpr char kUserEnd = ')';

/// The fewest bytes the user group ("[a-z].+": a letter and one more
/// character) and the message group (".+") can take.
inline constexpr size_t kMinUserBytes = 2;
inline constexpr size_t kMinMessageBytes = 1;

/// Offsets from the start of a match: where the user group begins, the
/// first byte that may close it, and the first byte the timestamp may
/// begin at.
inline constexpr size_t kUserOffset = kTodoMarker.size();
inline constexpr size_t kUserEndFrom = kUserOffset + kMinUserBytes;
inline constexpr size_t kTimestampFrom = kUserEndFrom + 1 + kMinMessageBytes;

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
