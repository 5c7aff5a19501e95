// What `export json` writes to a terminal: the same JSON value as to a
// pipe, with nothing in it that a terminal obeys.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "test_util.h"

namespace {

using testing_util::RunResult;
using testing_util::TempDir;
using testing_util::TodoLine;

// Runs quillmark in `dir` with standard output on a pseudo-terminal in raw
// mode, which passes the bytes on as they are (no LF turned into CR LF),
// and standard error on /dev/null. Returns what the terminal received.
std::string OnRawTerminal(const TempDir& dir, const std::vector<std::string>& args) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
  const std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    int null = open("/dev/null", O_WRONLY);
    termios mode;
    if (fd < 0 || null < 0 || tcgetattr(fd, &mode) != 0) _exit(127);
    cfmakeraw(&mode);
    if (tcsetattr(fd, TCSANOW, &mode) != 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    dup2(null, STDERR_FILENO);
    dup2(fd, STDOUT_FILENO);
    std::vector<char*> argv;
    std::string bin = QUILLMARK_BINARY;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    alarm(60);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  int status = 0;
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        seen.append(buf, static_cast<size_t>(n));
        continue;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  close(master);
  return seen;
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

TEST(ExportTerminalTest, JsonOnATerminalIsTheValueOfThePipe) {
  TempDir dir;
  using std::string_literals::operator""s;
  // ESC sequences, other C0 bytes (BEL, BS, CR, NUL, TAB), DEL, C1 controls
  // in UTF-8 (CSI, NEL), valid non-ASCII, and bytes that are not UTF-8: a
  // lone 0x9B (a raw C1 control byte), a lone 0x85, 0xFF, and a cut-short
  // sequence.
  const std::string kEsc = "\x1b[31mred\x1b]0;title\x07 x\rover\b\x7f";
  const std::string kC1 =
      "csi \xc2\x9b"
      "31m nel \xc2\x85 end";
  const std::string kText = "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80";
  const std::string kInvalid =
      "raw \x9b"
      "31m \x85 \xff cut \xe2\x82";
  const std::string kNul = "nul "s + '\0' + " tab\tvt";
  testing_util::MakeTree(
      dir.path(), {{"esc\x1b[2J"
                    "\x7f.txt",
                    TodoLine("dev) " + kEsc + " 2016-05-13T18:54 2\n")},
                   {"c1\xc2\x9b"
                    "caf\xc3\xa9.txt",
                    TodoLine("u\xc2\x85ser) " + kC1 + " 2016-05-13T18:54 3\n")},
                   {"ok.txt", TodoLine("d\xc3\xa9v\x1b[0m) " + kText + " 2017-01-01T00:00 1\n")},
                   {"raw\x9b\xff.txt", TodoLine("b\x9b"
                                                "ad\x07) " +
                                                kInvalid + " 2018-02-03T04:05 4\n")},
                   {"nul.txt", TodoLine("n\x01ul) " + kNul + " 2018-02-03T04:05 5\n")}});

  const RunResult piped = testing_util::RunQuillmark(dir.path(), {"export", "json"});
  const std::string seen = OnRawTerminal(dir, {"export", "json"});
  const nlohmann::json fromPipe = JsonOf(piped.out), fromTerminal = JsonOf(seen);
  ASSERT_TRUE(fromPipe.is_object()) << testing_util::ShowBytes(piped.out);
  ASSERT_TRUE(fromTerminal.is_object()) << testing_util::ShowBytes(seen);
  ASSERT_EQ(5u, fromPipe["todos"].size());
  EXPECT_EQ(fromPipe, fromTerminal);

  // The strings are the texts of the tree, not escapes of them: those that
  // are valid UTF-8 come back whole from either output.
  std::vector<std::string> messages, users, files;
  for (const auto& todo : fromTerminal["todos"]) {
    messages.push_back(todo["message"]);
    users.push_back(todo["user"]);
    files.push_back(todo["file"]);
  }
  for (const std::string& text : {kEsc, kC1, kText, kNul}) {
    EXPECT_EQ(1, std::count(messages.begin(), messages.end(), text))
        << testing_util::ShowBytes(text);
  }
  EXPECT_EQ(1, std::count(users.begin(), users.end(), "u\xc2\x85ser"));
  EXPECT_EQ(1, std::count(users.begin(), users.end(), "d\xc3\xa9v\x1b[0m"));
  EXPECT_EQ(1, std::count(files.begin(), files.end(), "esc\x1b[2J\x7f.txt"));
  EXPECT_EQ(1, std::count(files.begin(), files.end(),
                          "c1\xc2\x9b"
                          "caf\xc3\xa9.txt"));
  // The bytes that are not UTF-8 are U+FFFD, on both.
  EXPECT_EQ(1, std::count(messages.begin(), messages.end(),
                          "raw \xef\xbf\xbd"
                          "31m \xef\xbf\xbd \xef\xbf\xbd cut \xef\xbf\xbd"));

  // Nothing a terminal obeys reaches it: no C0 control but the LFs of the
  // heading and the line end, and no C1 control. The line parsed, so it is
  // valid UTF-8 (the library's parser rejects any other string): a byte
  // from 0x80 to 0x9F in it is a continuation byte, and a C1 control could
  // only be 0xC2 followed by one.
  for (size_t i = 0; i < seen.size(); ++i) {
    const unsigned char c = seen[i];
    EXPECT_FALSE(c < 0x20 && c != '\n') << "byte " << int{c} << " at " << i;
    const bool afterC2 = i > 0 && static_cast<unsigned char>(seen[i - 1]) == 0xC2;
    EXPECT_FALSE(afterC2 && c >= 0x80 && c <= 0x9F) << "C1 control at " << i;
  }
  EXPECT_EQ(4, std::count(seen.begin(), seen.end(), '\n'));
  // The C1 controls are there as JSON escapes.
  EXPECT_NE(std::string::npos, seen.find("csi \\u009b31m nel \\u0085 end"));
  // A pipe gets them as they are.
  EXPECT_NE(std::string::npos, piped.out.find(kC1));
}

}  // namespace
