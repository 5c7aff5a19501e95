/*
 * Turns fixed-width minute-precision text into seconds since 1970 in UTC, and turns such seconds
 * back into long text. Both directions pass through a day count: parsing checks the fields and
 * then uses DaysFromCivil, while formatting splits off the time of day and gives the rest to
 * CivilFromDays. No state is shared, and errors are returned as text that quotes the input.
 */
#include "command/timestamp.h"

#include <cstdio>

namespace command {

namespace {

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12, day 1
// to the month's length), valid for any year.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so the leap day falls at the end and the month formula needs no
  // leap case: 1 March gives doy 0, 1 January gives 306.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil. For z = 0 the shifted count is 719468, so era is 4, doe 135080, yoe
// 369, doy 306 and mp 10, which gives 1970-01-01.
void CivilFromDays(int64_t z, int64_t* year, int* month, int* day) {
  z += 719468;
  // Division truncates toward zero, so negative counts are lowered first to round down; this keeps
  // doe within 0 to 146096.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2);
}

std::string Quote(std::string_view s) {
  std::string q = "\"";
  q.append(s);
  q += '"';
  return q;
}

}  // namespace

// Sets *out only after every check has passed, and *err only on failure.
bool ParseTimestamp(std::string_view text, Timestamp* out, std::string* err) {
  const std::string prefix = "parsing time " + Quote(text) + ": ";
  // Each field: where it starts, its digit count, its name.
  struct Field {
    size_t at;
    size_t digits;
    const char* name;
  };
  static constexpr Field kFields[] = {
      {0, 4, "year"}, {5, 2, "month"}, {8, 2, "day"}, {11, 2, "hour"}, {14, 2, "minute"}};
  static constexpr struct {
    size_t at;
    char c;
  } kSeparators[] = {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}};

  int values[5] = {};
  size_t pos = 0;
  for (int f = 0; f < 5; ++f) {
    if (f > 0) {
      const auto& sep = kSeparators[f - 1];
      if (pos >= text.size() || text[pos] != sep.c) {
        *err = prefix + "expected \"" + std::string(1, sep.c) + "\" at " + Quote(text.substr(pos));
        return false;
      }
      ++pos;
    }
    const Field& field = kFields[f];
    int value = 0;
    for (size_t i = 0; i < field.digits; ++i, ++pos) {
      // The bounds test comes first because text may end inside a field. The message quotes from
      // the field's start, not from the failing character.
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
        *err = prefix + "expected " + std::to_string(field.digits) + "-digit " + field.name +
               " at " + Quote(text.substr(field.at < text.size() ? field.at : text.size()));
        return false;
      }
      value = value * 10 + (text[pos] - '0');
    }
    values[f] = value;
  }
  if (pos != text.size()) {
    *err = prefix + "extra text " + Quote(text.substr(pos));
    return false;
  }

  const int64_t year = values[0];
  const int month = values[1], day = values[2], hour = values[3], minute = values[4];
  // Must precede the day check, because DaysIn indexes its table with month - 1.
  if (month < 1 || month > 12) {
    *err = prefix + "month out of range";
    return false;
  }
  if (day > DaysIn(year, month)) {
    *err = prefix + "day out of range";
    return false;
  }
  if (hour > 23) {
    *err = prefix + "hour out of range";
    return false;
  }
  if (minute > 59) {
    *err = prefix + "minute out of range";
    return false;
  }
  // Day 0 is the last day of the month before: one day before day 1.
  int64_t days = DaysFromCivil(year, month, 1) + (day - 1);
  out->seconds = days * 86400 + hour * 3600 + minute * 60;
  out->nanos = 0;
  return true;
}

void AppendLongForm(Timestamp t, std::string* out) {
  int64_t days = t.seconds / 86400;
  int64_t rem = t.seconds % 86400;
  // The remainder takes the sign of the seconds, so times before 1970 borrow a day: -1 becomes day
  // -1 with 86399 left, printed as 1969-12-31 23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  int64_t year;
  int month, day;
  CivilFromDays(days, &year, &month, &day);
  char buf[96];
  int n;
  if (year < 0) {
    n = std::snprintf(buf, sizeof buf, "-%04lld", static_cast<long long>(-year));
  } else {
    n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
  }
  n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "-%02d-%02d %02d:%02d:%02d",
                     month, day, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                     static_cast<int>(rem % 60));
  out->append(buf, static_cast<size_t>(n));
  // Trailing zeros are dropped, so 500000000 prints as ".5"; zero prints no fraction at all.
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", t.nanos);
    std::string_view f(frac);
    while (f.back() == '0') f.remove_suffix(1);
    out->append(f);
  }
  out->append(" +0000 UTC");
}

std::string LongForm(Timestamp t) {
  std::string s;
  AppendLongForm(t, &s);
  return s;
}

}  // namespace command
