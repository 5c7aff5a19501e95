#pragma once

#include <cstddef>
#include <string_view>

#include <re2/re2.h>

namespace quillmark {

/// The TODO pattern, compiled once while the program starts. It is the
/// definition of what an annotation is: MatchLine must find exactly the
/// groups that a leftmost-first RE2 match of it finds.
extern const RE2 regex;

/// The source text of `regex`.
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
/// written for this one pattern; it gives the same groups as
/// MatchLineWithRegex, which is the reference.
bool MatchLine(std::string_view line, LineMatch* m);

/// The same, computed with `regex` itself: valid lines go to RE2 as they
/// are; for a line that is not valid UTF-8, RE2 matches a copy in which each
/// stray byte is replaced by U+FFFD, and the offsets are mapped back. Slower
/// (RE2's capture engines backtrack over the greedy groups); kept as the
/// definition that MatchLine is tested against.
bool MatchLineWithRegex(std::string_view line, LineMatch* m);

}  // namespace quillmark
