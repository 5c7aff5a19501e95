#pragma once

// The annotation's timestamp: the layout it is written in, the parser that
// checks it, and the long forms the reports print.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmark {

/// A point in time in UTC: whole seconds since 1970-01-01 00:00:00 UTC and
/// a nanosecond part (0 to 999,999,999). Printed always in the UTC zone.
struct Timestamp {
  int64_t seconds = 0;
  int32_t nanos = 0;

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

/// The layout of an annotation's timestamp: "2016-05-13T18:54", that is a
/// four-digit year, month, day, "T", hour (24-hour clock) and minute, with
/// nothing before or after.
inline constexpr std::string_view Format = "YYYY-MM-DDThh:mm";

/// Parses `text` against Format into a UTC time. A day of "00" stands for
/// the last day of the month before. On failure returns false and sets *err
/// to a message that quotes the text and says what did not fit, e.g.
/// `parsing time "2016-05-13 18:54": expected "T" at " 18:54"`.
[[nodiscard]] bool ParseTimestamp(std::string_view text, Timestamp* out, std::string* err);

/// Appends "2016-05-13T18:54:00Z": the date and time of the long form joined
/// by "T", in UTC, as JSON texts give times.
void AppendRfc3339(Timestamp t, std::string* out);

/// Appends the long form, "2016-05-13 18:54:00 +0000 UTC"; a non-zero
/// fraction follows the seconds without trailing zeros.
void AppendLongForm(Timestamp t, std::string* out);
/// The most bytes a long form has.
inline constexpr size_t kLongFormMax = 64;
/// Writes the long form at `out`, which has room for kLongFormMax bytes,
/// and returns the end of what it wrote.
char* WriteLongForm(Timestamp t, char* out);
std::string LongForm(Timestamp t);

/// The length of the long form of `t`, without formatting it where that is
/// known: 29 bytes for whole seconds in the years 0000 to 9999.
size_t LongFormSize(Timestamp t);

}  // namespace quillmark
