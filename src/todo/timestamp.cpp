#include "todo/timestamp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quillmark {

namespace {

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12, day 1
// to the month's length), valid for any year.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* year, int* month, int* day) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2);
}

// The first second of 0000-03-01 and the last of 9999-12-31, in seconds
// since 1970-01-01.
constexpr int64_t kFirstMarchSecond = -719468 * int64_t{86400};
constexpr int64_t kLastSecond = 253402300799;

// The date `n` days after 0000-03-01, for the days up to 9999-12-31: the
// same as CivilFromDays(n - 719468), in 32-bit unsigned multiplications and
// shifts (Neri and Schneider's Euclidean affine functions), without the
// divisions of signed 64-bit values that the general form takes.
void CivilFromMarchDays(uint32_t n, uint32_t* year, uint32_t* month, uint32_t* day) {
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t n2 = n1 % 146097 / 4 * 4 + 3;
  // The year of the century and the day of that year, counted from March.
  const uint64_t p2 = uint64_t{2939745} * n2;
  const auto yearOfCentury = static_cast<uint32_t>(p2 >> 32);
  const uint32_t dayOfYear = static_cast<uint32_t>(p2) / 2939745 / 4;
  const uint32_t n3 = 2141 * dayOfYear + 197913;
  const bool january = dayOfYear >= 306;  // January and February count to the next year
  *year = 100 * century + yearOfCentury + (january ? 1 : 0);
  *month = january ? (n3 >> 16) - 12 : n3 >> 16;
  *day = (n3 & 0xFFFF) / 2141 + 1;
}

std::string Quote(std::string_view s) {
  std::string q = "\"";
  q.append(s);
  q += '"';
  return q;
}

// The usual case, read at once: digits where Format has letters and its
// separators between them. Sets values[0..4] to year, month, day, hour and
// minute; false when `text` is not of that shape.
bool ReadExact(std::string_view text, int values[5]) {
  if (text.size() != Format.size() || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':') {
    return false;
  }
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  auto two = [&text](size_t i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
  values[0] = two(0) * 100 + two(2);
  values[1] = two(5);
  values[2] = two(8);
  values[3] = two(11);
  values[4] = two(14);
  return true;
}

// Reads `text` field by field, to say where it differs from Format: on
// failure sets *what to that and returns false.
bool ReadFields(std::string_view text, int values[5], std::string* what) {
  // Each field: where it starts, its digit count, its name.
  struct Field {
    size_t at;
    size_t digits;
    const char* name;
  };
  static constexpr Field kFields[] = {
      {0, 4, "year"}, {5, 2, "month"}, {8, 2, "day"}, {11, 2, "hour"}, {14, 2, "minute"}};
  static constexpr char kSeparators[] = {'-', '-', 'T', ':'};
  size_t pos = 0;
  for (int f = 0; f < 5; ++f) {
    if (f > 0) {
      const char sep = kSeparators[f - 1];
      if (pos >= text.size() || text[pos] != sep) {
        *what = "expected \"" + std::string(1, sep) + "\" at " + Quote(text.substr(pos));
        return false;
      }
      ++pos;
    }
    const Field& field = kFields[f];
    int value = 0;
    for (size_t i = 0; i < field.digits; ++i, ++pos) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
        *what = "expected " + std::to_string(field.digits) + "-digit " + field.name + " at " +
                Quote(text.substr(std::min(field.at, text.size())));
        return false;
      }
      value = value * 10 + (text[pos] - '0');
    }
    values[f] = value;
  }
  if (pos != text.size()) {
    *what = "extra text " + Quote(text.substr(pos));
    return false;
  }
  return true;
}

// The first field out of range, or null.
const char* OutOfRange(const int values[5]) {
  const int64_t year = values[0];
  const int month = values[1], day = values[2], hour = values[3], minute = values[4];
  if (month < 1 || month > 12) return "month out of range";
  if (day > DaysIn(year, month)) return "day out of range";
  if (hour > 23) return "hour out of range";
  if (minute > 59) return "minute out of range";
  return nullptr;
}

// The decimal digits of 0 to 99, two by two.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324"
    "25262728293031323334353637383940414243444546474849"
    "50515253545556575859606162636465666768697071727374"
    "75767778798081828384858687888990919293949596979899";

// Writes the two digits of `v`, 0 to 99.
char* Put2(char* out, int v) {
  std::memcpy(out, kDigitPairs + 2 * v, 2);
  return out + 2;
}

// Writes "2016-05-13" `sep` "18:54:00" and a fraction of a second where it
// is not zero, without trailing zeros: the date and time of both long forms.
char* WriteDateTime(Timestamp t, char sep, char* out) {
  int64_t rem, year;
  int month, day;
  if (t.seconds >= kFirstMarchSecond && t.seconds <= kLastSecond) {
    // This runs for every row of a report: the usual times take the short
    // way, in unsigned arithmetic from 0000-03-01 on.
    const uint64_t since = static_cast<uint64_t>(t.seconds - kFirstMarchSecond);
    const auto marchDays = static_cast<uint32_t>(since / 86400);
    rem = static_cast<int64_t>(since % 86400);
    uint32_t y, m, d;
    CivilFromMarchDays(marchDays, &y, &m, &d);
    year = y, month = static_cast<int>(m), day = static_cast<int>(d);
  } else {
    int64_t days = t.seconds / 86400;
    rem = t.seconds % 86400;
    if (rem < 0) {
      rem += 86400;
      days -= 1;
    }
    CivilFromDays(days, &year, &month, &day);
  }
  if (year < 0 || year > 9999) {
    // Outside the four-digit years: a sign where needed, at least 4 digits.
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%s%04lld", year < 0 ? "-" : "",
                          static_cast<long long>(year < 0 ? -year : year));
    std::memcpy(out, buf, static_cast<size_t>(n));
    out += n;
  } else {
    out = Put2(out, static_cast<int>(year / 100));
    out = Put2(out, static_cast<int>(year % 100));
  }
  // This runs for every row of a report: no formatted output, and two
  // digits at a time.
  const int hour = static_cast<int>(rem / 3600);
  const int minute = static_cast<int>(rem / 60 % 60);
  const int second = static_cast<int>(rem % 60);
  *out++ = '-';
  out = Put2(out, month);
  *out++ = '-';
  out = Put2(out, day);
  *out++ = sep;
  out = Put2(out, hour);
  *out++ = ':';
  out = Put2(out, minute);
  *out++ = ':';
  out = Put2(out, second);
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", t.nanos);
    std::string_view f(frac);
    while (f.back() == '0') f.remove_suffix(1);
    std::memcpy(out, f.data(), f.size());
    out += f.size();
  }
  return out;
}

// The usual text, read at once: Format's shape with every field in range.
// Sets *seconds and returns true; false for any other text, which
// ParseOther reads field by field. In 32-bit unsigned arithmetic: days
// count from 0000-03-01 less 400 years, so that January and February of
// year 0, counted with the year before, still count from a year that is
// not negative.
bool ReadUsual(std::string_view text, int64_t* seconds) {
  if (text.size() != Format.size()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // The value of a digit; above 9 for any other byte.
  auto at = [p](size_t i) { return static_cast<uint32_t>(p[i]) - '0'; };
  const uint32_t digits[] = {at(0), at(1), at(2),  at(3),  at(5),  at(6),
                             at(8), at(9), at(11), at(12), at(14), at(15)};
  bool shape = p[4] == '-' && p[7] == '-' && p[10] == 'T' && p[13] == ':';
  for (uint32_t d : digits) shape &= d <= 9;
  if (!shape) return false;
  const uint32_t year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const uint32_t month = digits[4] * 10 + digits[5], day = digits[6] * 10 + digits[7];
  const uint32_t hour = digits[8] * 10 + digits[9], minute = digits[10] * 10 + digits[11];
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month - 1 > 11 || hour > 23 || minute > 59) return false;
  // Every month has 28 days: the year is looked at only for a later day.
  if (day > 28 && day > kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0)) return false;
  const uint32_t fromMarch = month > 2 ? month - 3 : month + 9;
  const uint32_t y = year + 400 - (month <= 2 ? 1 : 0);
  // Day 0 is the last day of the month before: one day before day 1.
  const uint32_t days = 365 * y + y / 4 - y / 100 + y / 400 + (153 * fromMarch + 2) / 5 + day - 1;
  // The 400 years and the 719,468 days from 0000-03-01 to 1970-01-01.
  const int64_t sinceEpoch = static_cast<int64_t>(days) - 146097 - 719468;
  *seconds = sinceEpoch * 86400 + static_cast<int64_t>(hour * 3600 + minute * 60);
  return true;
}

// ParseTimestamp of a text that ReadUsual does not take: the way to an
// error, with its message, or to a time outside the usual texts.
__attribute__((noinline)) bool ParseOther(std::string_view text, Timestamp* out, std::string* err) {
  int values[5] = {};
  std::string what;
  if (!ReadExact(text, values) && !ReadFields(text, values, &what)) {
    *err = "parsing time " + Quote(text) + ": " + what;
    return false;
  }
  if (const char* range = OutOfRange(values)) {
    *err = "parsing time " + Quote(text) + ": " + range;
    return false;
  }
  const int64_t year = values[0];
  const int month = values[1], day = values[2], hour = values[3], minute = values[4];
  // Day 0 is the last day of the month before: one day before day 1.
  int64_t days = DaysFromCivil(year, month, 1) + (day - 1);
  out->seconds = days * 86400 + hour * 3600 + minute * 60;
  out->nanos = 0;
  return true;
}

}  // namespace

bool ParseTimestamp(std::string_view text, Timestamp* out, std::string* err) {
  // This runs for every record: the usual text is read at once, and the
  // others, and every message, are left to ParseOther.
  int64_t seconds;
  if (ReadUsual(text, &seconds)) {
    *out = {seconds, 0};
    return true;
  }
  return ParseOther(text, out, err);
}

char* WriteLongForm(Timestamp t, char* out) {
  static constexpr std::string_view kZone = " +0000 UTC";
  out = WriteDateTime(t, ' ', out);
  std::memcpy(out, kZone.data(), kZone.size());
  return out + kZone.size();
}

void AppendRfc3339(Timestamp t, std::string* out) {
  char buf[kLongFormMax];
  char* end = WriteDateTime(t, 'T', buf);
  *end++ = 'Z';
  out->append(buf, static_cast<size_t>(end - buf));
}

void AppendLongForm(Timestamp t, std::string* out) {
  char buf[kLongFormMax];
  out->append(buf, static_cast<size_t>(WriteLongForm(t, buf) - buf));
}

size_t LongFormSize(Timestamp t) {
  // 0000-01-01T00:00:00 and 9999-12-31T23:59:59 UTC.
  constexpr int64_t kFirst = -62167219200, kLast = 253402300799;
  if (t.nanos == 0 && t.seconds >= kFirst && t.seconds <= kLast) return 29;
  return LongForm(t).size();
}

std::string LongForm(Timestamp t) {
  std::string s;
  AppendLongForm(t, &s);
  return s;
}

}  // namespace quillmark
