// What `export json` writes to a terminal: the same JSON value as to a
// pipe, with nothing in it that a terminal obeys.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

#include "test_util.h"
#include "testing/terminal_run.h"

namespace {

using testing_util::RunResult;
using testing_util::TempDir;
using testing_util::TodoLine;

// Runs quillmark in `dir` with standard output on a pseudo-terminal in raw
// mode, which passes the bytes on as they are, and standard error on
// /dev/null. Returns what the terminal received.
std::string OnRawTerminal(const TempDir& dir, const std::vector<std::string>& args) {
  return testing_util::RunOnTerminal(QUILLMARK_BINARY, dir.path(), args, STDOUT_FILENO, true);
}

// The JSON line after the heading of `export json`, parsed; null when the
// output is not the heading and one line.
nlohmann::json JsonOf(const std::string& out) {
  const std::string heading = "\nquillmark export: json\n\n";
  if (out.compare(0, heading.size(), heading) != 0 || out.back() != '\n') return nullptr;
  const std::string line = out.substr(heading.size(), out.size() - heading.size() - 1);
  if (line.find('\n') != std::string::npos) return nullptr;
  return nlohmann::json::parse(line, nullptr, false);
}

// The user, file and message of a record.
using Fields = std::tuple<std::string, std::string, std::string>;

// Writes one annotation a file below `dir` whose path, user and message hold
// ESC sequences, other C0 bytes (BEL, BS, CR, NUL, SOH, TAB, VT), DEL, C1
// controls in UTF-8 (CSI, NEL), valid non-ASCII, and bytes that are not
// UTF-8: a lone 0x9B (a raw C1 control byte), a lone 0x85, 0xFF, and a
// sequence cut short. Returns the strings JSON must hold for them.
std::vector<Fields> MakeHostileTree(const TempDir& dir) {
  using std::string_literals::operator""s;
  const std::string kFffd = "\xef\xbf\xbd";
  struct Record {
    std::string file, user, message;
    std::string wantFile = file, wantUser = user, wantMessage = message;
  };
  const Record kRecords[] = {
      {"esc\x1b[2J\x7f.txt", "dev", "\x1b[31mred\x1b]0;title\x07 x\rover\b\x7f"},
      {"c1\xc2\x9b"
       "caf\xc3\xa9.txt",
       "u\xc2\x85ser",
       "csi \xc2\x9b"
       "31m nel \xc2\x85 end"},
      {"ok.txt", "d\xc3\xa9v\x1b[0m", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"nul.txt", "n\x01ul", "nul "s + '\0' + " tab\tvt\v."},
      {"raw\x9b\xff.txt",
       "b\x9b"
       "ad\x07",
       "raw \x9b"
       "31m \x85 \xff cut \xe2\x82",
       "raw" + kFffd + kFffd + ".txt", "b" + kFffd + "ad\x07",
       "raw " + kFffd + "31m " + kFffd + " " + kFffd + " cut " + kFffd},
  };
  std::vector<Fields> want;
  for (const Record& r : kRecords) {
    testing_util::WriteFile(dir / r.file,
                            TodoLine(r.user + ") " + r.message + " 2016-05-13T18:54 2\n"));
    want.emplace_back(r.wantUser, r.wantFile, r.wantMessage);
  }
  std::sort(want.begin(), want.end());
  return want;
}

// The user, file and message of each record of `json`, sorted.
std::vector<Fields> FieldsOf(const nlohmann::json& json) {
  std::vector<Fields> fields;
  for (const auto& todo : json["todos"])
    fields.emplace_back(todo["user"], todo["file"], todo["message"]);
  std::sort(fields.begin(), fields.end());
  return fields;
}

// Nothing a terminal obeys or hides is in `seen`: no C0 control but LF, no
// DEL, and no C1 control. `seen` must have parsed as JSON, and so be valid UTF-8 (the
// library's parser rejects any other string): a byte from 0x80 to 0x9F in
// it is a continuation byte, and a C1 control could only be 0xC2 followed
// by one.
void ExpectNothingATerminalObeys(const std::string& seen) {
  for (size_t i = 0; i < seen.size(); ++i) {
    const unsigned char c = seen[i];
    EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7F) << "byte " << int{c} << " at " << i;
    const bool afterC2 = i > 0 && static_cast<unsigned char>(seen[i - 1]) == 0xC2;
    EXPECT_FALSE(afterC2 && c >= 0x80 && c <= 0x9F) << "C1 control at " << i;
  }
}

TEST(ExportTerminalTest, JsonOnATerminalIsTheValueOfThePipe) {
  TempDir dir;
  const std::vector<Fields> want = MakeHostileTree(dir);
  const RunResult piped = testing_util::RunQuillmark(dir.path(), {"export", "json"});
  const std::string seen = OnRawTerminal(dir, {"export", "json"});
  const nlohmann::json fromPipe = JsonOf(piped.out), fromTerminal = JsonOf(seen);
  ASSERT_TRUE(fromPipe.is_object()) << testing_util::ShowBytes(piped.out);
  ASSERT_TRUE(fromTerminal.is_object()) << testing_util::ShowBytes(seen);
  EXPECT_EQ(fromPipe, fromTerminal);
  // The strings are the texts of the tree, not escapes of them; the bytes
  // that are not UTF-8 are U+FFFD, on both.
  EXPECT_EQ(want, FieldsOf(fromPipe));
  EXPECT_EQ(want, FieldsOf(fromTerminal));

  ExpectNothingATerminalObeys(seen);
  // The heading's three LFs and the line end.
  EXPECT_EQ(4, std::count(seen.begin(), seen.end(), '\n'));
  // The C1 controls are there as JSON escapes; a pipe gets them as they are.
  EXPECT_NE(std::string::npos, seen.find("csi \\u009b31m nel \\u0085 end"));
  EXPECT_NE(std::string::npos, piped.out.find("csi \xc2\x9b"
                                              "31m nel \xc2\x85 end"));
}

}  // namespace
