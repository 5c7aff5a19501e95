/*
 * Checks the timestamp parser, the order of timestamps and their printed forms against each other
 * and against fixed values. Tables of literal cases pin down the edges: leap days, day 00, times
 * before the epoch and the exact error texts. A sweep over the calendar then compares parser and
 * printers with a day count kept by the test itself. The tests share no state, so they can run in
 * any order.
 */
#include "todo/timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using quillmark::Timestamp;

TEST(TimestampTest, ParsesValidTexts) {
  // The parsed seconds and the printed form are both given, so that an error in the parser and an
  // opposite one in the printer cannot cancel out.
  struct Case {
    const char* text;
    int64_t seconds;
    const char* longForm;
  };
  // The seconds count from the epoch in UTC: 2016-05-13 is day 16934, and 16934 * 86400 + 18 *
  // 3600 + 54 * 60 = 1463165640.
  const Case kCases[] = {
      {"1970-01-01T00:00", 0, "1970-01-01 00:00:00 +0000 UTC"},
      {"2016-05-13T18:54", 1463165640, "2016-05-13 18:54:00 +0000 UTC"},
      {"1969-12-31T23:59", -60, "1969-12-31 23:59:00 +0000 UTC"},
      // 29 February: every fourth year, and every 400th although it ends a century.
      {"2016-02-29T00:00", 1456704000, "2016-02-29 00:00:00 +0000 UTC"},
      {"2000-02-29T12:00", 951825600, "2000-02-29 12:00:00 +0000 UTC"},
      // The last day of each kind of month, and the highest hour and minute.
      {"2016-01-31T00:00", 1454198400, "2016-01-31 00:00:00 +0000 UTC"},
      {"2016-04-30T23:59", 1462060740, "2016-04-30 23:59:00 +0000 UTC"},
      {"2015-02-28T10:00", 1425117600, "2015-02-28 10:00:00 +0000 UTC"},
      // Day 00 is the last day of the month before.
      {"2016-03-00T00:00", 1456704000, "2016-02-29 00:00:00 +0000 UTC"},
      {"2015-03-00T10:00", 1425117600, "2015-02-28 10:00:00 +0000 UTC"},
      {"1900-03-00T00:00", -2203977600, "1900-02-28 00:00:00 +0000 UTC"},
      {"2016-05-00T23:59", 1462060740, "2016-04-30 23:59:00 +0000 UTC"},
      {"2016-01-00T00:00", 1451520000, "2015-12-31 00:00:00 +0000 UTC"},
      {"0000-01-00T00:00", -62167305600, "-0001-12-31 00:00:00 +0000 UTC"},
      // The ends of the four-digit range; year 0 is a leap year.
      {"0000-01-01T00:00", -62167219200, "0000-01-01 00:00:00 +0000 UTC"},
      {"0000-02-29T00:00", -62162121600, "0000-02-29 00:00:00 +0000 UTC"},
      {"0000-03-00T00:00", -62162121600, "0000-02-29 00:00:00 +0000 UTC"},
      {"0001-01-01T00:00", -62135596800, "0001-01-01 00:00:00 +0000 UTC"},
      {"9999-12-31T23:59", 253402300740, "9999-12-31 23:59:00 +0000 UTC"},
  };
  for (const Case& c : kCases) {
    // Starts with nonzero fields, so that a parser that left nanos as it found it would fail the
    // check for 0 below.
    Timestamp t{12345, 678};
    std::string err;
    ASSERT_TRUE(quillmark::ParseTimestamp(c.text, &t, &err)) << c.text << ": " << err;
    EXPECT_EQ(c.seconds, t.seconds) << c.text;
    EXPECT_EQ(0, t.nanos) << c.text;
    EXPECT_EQ(c.longForm, quillmark::LongForm(t)) << c.text;
  }
}

// The error text is part of what is tested. A text of the wrong shape is reported with the part
// it? could not read, a field outside its range only by the field's name.
TEST(TimestampTest, RejectsInvalidTexts) {
  struct Case {
    const char* text;
    const char* err;
  };
  // The quoted rest begins where reading stopped: in "201605131854" the year takes "2016", and the
  // "-" is then missing at "05131854". A field short of digits is quoted from its own start, as in
  // "5" for the minute of "18:5".
  const Case kCases[] = {
      {"2016-05-13 18:54", R"(parsing time "2016-05-13 18:54": expected "T" at " 18:54")"},
      {"2016-05-13T18:54:30", R"(parsing time "2016-05-13T18:54:30": extra text ":30")"},
      {"2016-05-13T18:54 ", R"(parsing time "2016-05-13T18:54 ": extra text " ")"},
      {" 2016-05-13T18:54",
       R"(parsing time " 2016-05-13T18:54": expected 4-digit year at " 2016-05-13T18:54")"},
      {"2016-5-13T18:54",
       R"(parsing time "2016-5-13T18:54": expected 2-digit month at "5-13T18:54")"},
      {"2O16-05-13T18:54",
       R"(parsing time "2O16-05-13T18:54": expected 4-digit year at "2O16-05-13T18:54")"},
      {"", R"(parsing time "": expected 4-digit year at "")"},
      {"2016", R"(parsing time "2016": expected "-" at "")"},
      {"2016-05-13T18:5", R"(parsing time "2016-05-13T18:5": expected 2-digit minute at "5")"},
      {"2016-05-13T1854", R"(parsing time "2016-05-13T1854": expected ":" at "54")"},
      {"201605131854", R"(parsing time "201605131854": expected "-" at "05131854")"},
      {"2016/05/13T18:54", R"(parsing time "2016/05/13T18:54": expected "-" at "/05/13T18:54")"},
      {"2016-05-13t18:54", R"(parsing time "2016-05-13t18:54": expected "T" at "t18:54")"},
      {"2016-00-13T18:54", R"(parsing time "2016-00-13T18:54": month out of range)"},
      {"2016-13-01T00:00", R"(parsing time "2016-13-01T00:00": month out of range)"},
      {"2016-05-13T24:00", R"(parsing time "2016-05-13T24:00": hour out of range)"},
      {"2016-05-13T18:60", R"(parsing time "2016-05-13T18:60": minute out of range)"},
      {"2016-01-32T00:00", R"(parsing time "2016-01-32T00:00": day out of range)"},
      {"2016-04-31T00:00", R"(parsing time "2016-04-31T00:00": day out of range)"},
      {"2016-06-31T00:00", R"(parsing time "2016-06-31T00:00": day out of range)"},
      {"2016-09-31T00:00", R"(parsing time "2016-09-31T00:00": day out of range)"},
      {"2016-11-31T00:00", R"(parsing time "2016-11-31T00:00": day out of range)"},
      {"2016-02-30T00:00", R"(parsing time "2016-02-30T00:00": day out of range)"},
      {"2015-02-29T00:00", R"(parsing time "2015-02-29T00:00": day out of range)"},
      {"1900-02-29T00:00", R"(parsing time "1900-02-29T00:00": day out of range)"},
  };
  for (const Case& c : kCases) {
    Timestamp t;
    std::string err;
    // EXPECT rather than ASSERT lets the remaining cases run after one has failed.
    EXPECT_FALSE(quillmark::ParseTimestamp(c.text, &t, &err)) << c.text;
    EXPECT_EQ(c.err, err) << c.text;
  }
}

// Returns a value, which rules out gtest's ASSERT macros, as they return from a void function. A
// text that does not parse therefore fails the test but still lets the caller go on.
Timestamp Parsed(const char* text) {
  Timestamp t;
  std::string err;
  EXPECT_TRUE(quillmark::ParseTimestamp(text, &t, &err)) << text << ": " << err;
  return t;
}

TEST(TimestampTest, OrdersByTime) {
  // Each text is earlier than the next.
  const char* kAscending[] = {
      "2016-02-28T23:59", "2016-02-29T00:00", "2016-02-29T23:59", "2016-03-01T00:00",
      "2016-05-13T18:54", "2016-05-13T18:55", "2016-05-13T18:59", "2016-05-13T19:00",
  };
  // Compares neighbours only, stopping one short of the end because each step reads entry i + 1.
  // Both directions are tested, since an operator that always said true would pass the first check
  // alone.
  for (size_t i = 0; i + 1 < std::size(kAscending); ++i) {
    Timestamp a = Parsed(kAscending[i]), b = Parsed(kAscending[i + 1]);
    EXPECT_LT(a, b) << kAscending[i] << " < " << kAscending[i + 1];
    EXPECT_FALSE(b < a) << kAscending[i + 1] << " < " << kAscending[i];
  }
  // Equal times must be less in neither direction, as sorting with this operator requires.
  Timestamp a = Parsed("2016-05-13T18:54"), b = Parsed("2016-05-13T18:54");
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);

  // Whole seconds decide first, then the nanoseconds.
  EXPECT_LT((Timestamp{5, 1}), (Timestamp{5, 2}));
  // Comparing nanoseconds first would turn this pair round. The inner parentheses keep the commas
  // in the braces from splitting the macro's arguments.
  EXPECT_LT((Timestamp{4, 999999999}), (Timestamp{5, 0}));
  // Nanoseconds count forward from the second also below zero: this is 5 ns after second -1, hence
  // still before 0.
  EXPECT_LT((Timestamp{-1, 5}), (Timestamp{0, 0}));
}

TEST(TimestampTest, LongFormOfAnyTime) {
  struct Case {
    Timestamp t;
    const char* want;
  };
  // A fraction is printed without its trailing zeros, and not at all when it is 0. For -86401 the
  // day is found by rounding down: -2 * 86400 + 86399, the last second of 1969-12-30.
  const Case kCases[] = {
      {{0, 500000000}, "1970-01-01 00:00:00.5 +0000 UTC"},
      {{0, 120000000}, "1970-01-01 00:00:00.12 +0000 UTC"},
      {{59, 1}, "1970-01-01 00:00:59.000000001 +0000 UTC"},
      {{1463165640, 999999999}, "2016-05-13 18:54:00.999999999 +0000 UTC"},
      // Before the epoch the time of day still counts up from midnight.
      {{-1, 0}, "1969-12-31 23:59:59 +0000 UTC"},
      {{-86400, 0}, "1969-12-31 00:00:00 +0000 UTC"},
      {{-86401, 250000000}, "1969-12-30 23:59:59.25 +0000 UTC"},
      {{-62167219201, 0}, "-0001-12-31 23:59:59 +0000 UTC"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.want, quillmark::LongForm(c.t)) << c.t.seconds << "s " << c.t.nanos << "ns";
  }
}

// Each day, counted one by one from 0000-01-01 with the calendar's own
// rules, is the time the parser makes of its text, and the long forms print
// that day back: through the first 400-year cycle, two centuries around the
// epoch and the last 400 years of the four-digit range, at a time of day
// that changes from day to day.
TEST(TimestampTest, EveryDayRoundTrips) {
  // Months count from 1. Year 1900 divides by 100 but not by 400, so its February has 28 days;
  // 2000 divides by 400 and has 29.
  auto daysIn = [](int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
    return month == 2 && leap ? 29 : kDays[month - 1];
  };
  int year = 0, month = 1, day = 1;
  // Midnight of the current day, which must move in step with year, month and day; the expected
  // seconds are built on it without the parser's help.
  int64_t midnight = -62167219200;  // 0000-01-01T00:00:00Z
  for (int64_t count = 0; year <= 9999; ++count) {
    // Skips only the checks in the years between; the date and midnight below still advance
    // through them, or the later ranges would start from wrong seconds.
    if (year <= 400 || (year >= 1900 && year < 2100) || year >= 9600) {
      // Day 61, which is 0000-03-02, gets 13:01. The pairs of hour and minute repeat every 120
      // days.
      const int hour = static_cast<int>(count % 24), minute = static_cast<int>(count % 60);
      char text[96], longForm[128], rfc3339[128];
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", year, month, day, hour, minute);
      std::snprintf(longForm, sizeof longForm, "%04d-%02d-%02d %02d:%02d:00 +0000 UTC", year, month,
                    day, hour, minute);
      std::snprintf(rfc3339, sizeof rfc3339, "%04d-%02d-%02dT%02d:%02d:00Z", year, month, day, hour,
                    minute);
      Timestamp t;
      // Both strings are new for each checked day, so json holds this day's text alone when it is
      // compared.
      std::string err, json;
      // ASSERT ends the sweep at the first bad day, where one error could otherwise be reported
      // for many thousands of days.
      ASSERT_TRUE(quillmark::ParseTimestamp(text, &t, &err)) << text << ": " << err;
      ASSERT_EQ(midnight + hour * 3600 + minute * 60, t.seconds) << text;
      ASSERT_EQ(longForm, quillmark::LongForm(t)) << text;
      quillmark::AppendRfc3339(t, &json);
      ASSERT_EQ(rfc3339, json) << text;
    }
    midnight += 86400;
    // After 31 December day becomes 32 and wraps to 1, then month becomes 13 and wraps to 1, and
    // the year goes up.
    if (++day > daysIn(year, month)) {
      day = 1;
      if (++month > 12) month = 1, ++year;
    }
  }
}

// Starts from a string that is not empty, since a function that overwrote its target would pass
// with an empty one.
TEST(TimestampTest, AppendLongFormKeepsWhatIsThere) {
  std::string s = "at ";
  quillmark::AppendLongForm(Timestamp{0, 0}, &s);
  EXPECT_EQ("at 1970-01-01 00:00:00 +0000 UTC", s);
}

}  // namespace
