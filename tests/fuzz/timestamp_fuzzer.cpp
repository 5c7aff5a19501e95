// Fuzzes ParseTimestamp and the long form.
//
// The input is the timestamp text. Checks:
//   - ParseTimestamp accepts exactly the texts that a validator written here
//     accepts: "YYYY-MM-DDThh:mm" with digits and separators in place,
//     month 01 to 12, day 00 to the month's length (day 00 is the last day
//     of the month before), hour 00 to 23, minute 00 to 59;
//   - a refused text gets an error that quotes it;
//   - an accepted one gives the seconds that timegm() gives for the same
//     fields, no fraction, and a long form built from the input's digits.

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "todo/timestamp.h"

namespace {

struct Fields {
  int year, month, day, hour, minute;
};

bool Leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int MonthLength(int year, int month) {
  switch (month) {
    case 2:
      return Leap(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

bool Digits(std::string_view s, size_t at, size_t count, int* value) {
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    *value = *value * 10 + (s[i] - '0');
  }
  return true;
}

bool Valid(std::string_view s, Fields* f) {
  if (s.size() != 16 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':') return false;
  if (!Digits(s, 0, 4, &f->year) || !Digits(s, 5, 2, &f->month) || !Digits(s, 8, 2, &f->day) ||
      !Digits(s, 11, 2, &f->hour) || !Digits(s, 14, 2, &f->minute)) {
    return false;
  }
  return f->month >= 1 && f->month <= 12 && f->day <= MonthLength(f->year, f->month) &&
         f->hour <= 23 && f->minute <= 59;
}

// "YYYY-MM-DD hh:mm:00 +0000 UTC" from the text's own digits; for day 00
// the date is the last day of the month before.
std::string ExpectedLongForm(std::string_view s, const Fields& f) {
  std::string date;
  if (f.day != 0) {
    date = std::string(s.substr(0, 10));
  } else {
    int year = f.year, month = f.month - 1;
    if (month == 0) {
      month = 12;
      --year;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%04d-%02d-%02d", year < 0 ? "-" : "", year < 0 ? -year : year,
                  month, MonthLength(year, month));
    date = buf;
  }
  return date + " " + std::string(s.substr(11, 5)) + ":00 +0000 UTC";
}

[[noreturn]] void Fail(const char* what, std::string_view text, const std::string& detail) {
  std::fprintf(stderr, "%s for \"%.*s\": %s\n", what, static_cast<int>(text.size()), text.data(),
               detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quillmark::Timestamp t{12345, 678};
  std::string err;
  const bool parsed = quillmark::ParseTimestamp(text, &t, &err);
  Fields f{};
  const bool valid = Valid(text, &f);
  if (parsed != valid) Fail(parsed ? "accepted" : "refused", text, err);
  if (!parsed) {
    const std::string quoted = "parsing time \"" + std::string(text) + "\": ";
    if (err.compare(0, quoted.size(), quoted) != 0)
      Fail("error does not quote the text", text, err);
    return 0;
  }

  struct tm tm = {};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;  // 0 is the last day of the month before
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  const int64_t seconds = timegm(&tm);
  if (t.seconds != seconds || t.nanos != 0) {
    Fail("wrong time", text,
         std::to_string(t.seconds) + "." + std::to_string(t.nanos) + ", want " +
             std::to_string(seconds));
  }
  const std::string got = quillmark::LongForm(t);
  const std::string want = ExpectedLongForm(text, f);
  if (got != want) Fail("wrong long form", text, got + ", want " + want);
  return 0;
}
