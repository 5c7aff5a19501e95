#include "base/fatal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

#include "test_util.h"

namespace {

// Sets TZ for the life of the object and puts the old value back after.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    if (const char* old = getenv("TZ")) saved = old;
    testing_util::SetEnvironment("TZ", zone);
    tzset();
  }
  ~ZoneForTest() {
    if (saved) {
      testing_util::SetEnvironment("TZ", saved->c_str());
    } else {
      testing_util::SetEnvironment("TZ", nullptr);
    }
    tzset();
  }
  ZoneForTest(const ZoneForTest&) = delete;
  ZoneForTest& operator=(const ZoneForTest&) = delete;

 private:
  std::optional<std::string> saved;
};

TEST(FatalTest, LineWithFixedClock) {
  struct Case {
    const char* zone;
    std::time_t now;
    const char* text;
    const char* want;
  };
  const Case kCases[] = {
      {"UTC", 0, "write error: no space left on device",
       "1970/01/01 00:00:00 write error: no space left on device\n"},
      {"UTC", 1463165640, "open b: permission denied",
       "2016/05/13 18:54:00 open b: permission denied\n"},
      {"UTC", 951868799, "x", "2000/02/29 23:59:59 x\n"},
      {"UTC", -1, "before", "1969/12/31 23:59:59 before\n"},
      {"UTC", 253402300799, "", "9999/12/31 23:59:59 \n"},
      // The time is local: two hours east of UTC, the date turns over.
      {"XST-2", 1463183999, "late", "2016/05/14 01:59:59 late\n"},
      {"XST+5", 1463165640, "west", "2016/05/13 13:54:00 west\n"},
  };
  // The Windows C library's local time takes 1970 to 3000 alone.
  const std::time_t kWindowsLast = 32535215999;
  int outOfRange = 0;
  for (const Case& c : kCases) {
    if (testing_util::kWindows && (c.now < 0 || c.now > kWindowsLast)) {
      ++outOfRange;
      continue;
    }
    ZoneForTest zone(c.zone);
    EXPECT_EQ(c.want, quillmark::FatalLine(c.text, c.now)) << c.zone << " " << c.now;
  }
  if (outOfRange > 0) {
    GTEST_SKIP() << outOfRange << " clocks before 1970 or after 3000 not asked: the Windows C "
                 << "library's local time takes neither";
  }
}

// The fatal line is one line in a pipe as on a terminal, whatever the path
// or the quoted text holds: a name with an LF cannot add a line that reads
// as a second failure. In a pipe only the line breaks are escaped.
TEST(FatalTest, LineIsOneLineWhateverTheTextHolds) {
  struct Case {
    const char* text;
    const char* piped;
    const char* shown;  // on a terminal
  };
  const Case kCases[] = {
      {"open x\n2026-12-31 00:00:00 forged line: no such file or directory",
       "open x\\x0a2026-12-31 00:00:00 forged line: no such file or directory",
       "open x\\x0a2026-12-31 00:00:00 forged line: no such file or directory"},
      {"open a\vb\fc\rd: permission denied", "open a\\x0bb\\x0cc\\x0dd: permission denied",
       "open a\\x0bb\\x0cc\\x0dd: permission denied"},
      {"open \x1b[2J\x9b"
       "2J\xc2\x9b\t\xe2\x80\x9b: loop",
       "open \x1b[2J\x9b"
       "2J\xc2\x9b\t\xe2\x80\x9b: loop",
       "open \\x1b[2J\\x9b2J\\u009b\t\xe2\x80\x9b: loop"},
  };
  ZoneForTest zone("UTC");
  for (const Case& c : kCases) {
    EXPECT_EQ(std::string("2016/05/13 18:54:00 ") + c.piped + "\n",
              quillmark::FatalLine(c.text, 1463165640));
    EXPECT_EQ(std::string("2016/05/13 18:54:00 ") + c.shown + "\n",
              quillmark::FatalLine(c.text, 1463165640, true));
  }
}

}  // namespace
