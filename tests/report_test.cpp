// End-to-end tests of the reports: parse, export and show run as the built
// binary in trees made by each test.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_util.h"
#include "testing/first_difference.h"

namespace {

using testing_util::MakeTree;
using testing_util::RunQuillmark;
using testing_util::RunResult;
using testing_util::StripLogPrefix;
using testing_util::TempDir;
using testing_util::TodoLine;

// Pins down the program's visible behaviour byte by byte: what goes to standard output, what goes
// to standard error, and the exit status. Each test fills a temporary tree of its own with
// MakeTree, passes an argument list to RunQuillmark and checks the three parts of the RunResult,
// through ExpectOut where the run must succeed without a word on standard error. The tests share
// only the constant usage texts below, so they can run in any order. Inside a test the order
// counts, since a run sees the tree as it stands at that moment.
const char kParseUsage[] =
    "Usage: quillmark parse <option> <arguments> \n  Parse a source tree\nOptions:\n"
    "  by-user     [-d decending]        Parse todo's by user\n"
    "  by-file     [-d decending]        Parse todo's by file   \n"
    "  by-date     [-d decending]        Parse todo's by date\n"
    "  by-priority   [-d decending]        Parse todo's by priority\n  \n";
const char kExportUsage[] =
    "Usage: quillmark export <option> <arguments> \n  Show a resource\nOptions:\n"
    "  csv                Display quillmark data in csv format\n"
    "  jira               Display quillmark data in Jira import format\n"
    "  json               Display quillmark data in json format\n  \n";
const char kShowUsage[] =
    "Usage: quillmark show <option> <arguments> \n  Show a resource\nOptions:\n"
    "  format             Display quillmark format\n"
    "  priorities         Display quillmark priorities\n  \n";

// Holds for a run that ends with status 0 and nothing on standard error. The checks are EXPECTs,
// so one failing call reports all three parts. A failure is reported at these lines, not at the
// caller's, which is why loops over cases add a trace of their own.
void ExpectOut(const RunResult& r, const std::string& out) {
  EXPECT_EQ(out, r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
}

// An invalid option counts as an answered request here: its ERROR line is expected on standard
// output, with standard error empty and status 0, just like a usage text. Option words are
// case-sensitive, and --help is honoured before or after the option, also as --help=1.
TEST(ReportTest, UsageTextsAndInvalidOptions) {
  TempDir dir;
  // A bad timestamp would end any search: these must not search.
  MakeTree(dir.path(), {{"bad", TodoLine("dev) x 2016-05-13 18:54 2\n")}});
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case kCases[] = {
      {{"parse"}, kParseUsage},
      {{"parse", "by-user", "--help"}, kParseUsage},
      {{"parse", "--help=1", "by-user"}, kParseUsage},
      {{"parse", "-d"}, "ERROR: invalid option for parse\n\n"},
      {{"parse", "BY-USER"}, "ERROR: invalid option for parse\n\n"},
      {{"parse", "by-name"}, "ERROR: invalid option for parse\n\n"},
      {{"export"}, kExportUsage},
      {{"export", "csv", "--help"}, kExportUsage},
      {{"export", "CSV"}, "ERROR: invalid option for export\n\n"},
      {{"export", "xml"}, "ERROR: invalid option for export\n\n"},
      {{"show"}, kShowUsage},
      {{"show", "format", "--help"}, kShowUsage},
      {{"show", "Format"}, "ERROR: invalid option for show\n\n"},
      {{"show", "priority"}, "ERROR: invalid option for show\n\n"},
  };
  for (const Case& c : kCases) {
    // A case may hold the command alone, as {"parse"} does, so the second word is read only when
    // there is one.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    ExpectOut(RunQuillmark(dir.path(), c.args), c.out);
  }
}

// The expected words are written out by hand and compared with those cut from the binary's own
// usage output, so a new option has to be added both to the usage text and to kCommands.
TEST(ReportTest, UsageListsExactlyTheOptionsTheCommandTakes) {
  // What a user reads in the usage text is what the command does: each
  // word it lists runs (no invalid-option line, no usage), and a word one
  // letter short of one is refused.
  TempDir dir;
  // The record is well formed, unlike in the test above, because the listed words are really run
  // here and a failing search would give a nonzero status.
  MakeTree(dir.path(), {{"a", "TODO(dev) ok 2016-05-13T18:54 2\n"}});
  struct Command {
    std::string name;
    std::vector<std::string> words;
  };
  const Command kCommands[] = {
      {"parse", {"by-user", "by-file", "by-date", "by-priority"}},
      {"export", {"csv", "jira", "json"}},
      {"show", {"format", "priorities"}},
  };
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.name);
    const RunResult usage = RunQuillmark(dir.path(), {c.name});
    const std::string options = "\nOptions:\n";
    const size_t at = usage.out.find(options);
    ASSERT_NE(std::string::npos, at) << usage.out;
    // The words: the first of each line "  WORD ..." after "Options:".
    std::vector<std::string> listed;
    // Steps line by line from just past the "Options:" line to the end of the text.
    for (size_t line = at + options.size(); line < usage.out.size();) {
      const size_t end = usage.out.find('\n', line);
      // Must stop the test when no line end is left: npos + 1 wraps to 0, and the loop would start
      // again from the top of the text for ever.
      ASSERT_NE(std::string::npos, end) << usage.out;
      const std::string text = usage.out.substr(line, end - line);
      const size_t word = text.find_first_not_of(' ');
      // The usage texts close with a line of two spaces, which has no word and is passed over. For
      // "  by-user     [-d ..." the word starts at 2 and the next space is at 9, so 7 characters
      // are taken: "by-user".
      if (word != std::string::npos)
        listed.push_back(text.substr(word, text.find(' ', word) - word));
      line = end + 1;
    }
    EXPECT_EQ(c.words, listed) << usage.out;
    for (const std::string& word : c.words) {
      const RunResult run = RunQuillmark(dir.path(), {c.name, word});
      EXPECT_EQ(0, run.status) << word;
      EXPECT_EQ("", run.err) << word;
      EXPECT_EQ(std::string::npos, run.out.find("ERROR")) << word << ": " << run.out;
      EXPECT_EQ(std::string::npos, run.out.find("Usage:")) << word << ": " << run.out;
      // "csv" becomes "cs" and "by-user" becomes "by-use": a command that accepted abbreviations
      // or compared only prefixes would fail here.
      const RunResult near = RunQuillmark(dir.path(), {c.name, word.substr(0, word.size() - 1)});
      EXPECT_EQ("ERROR: invalid option for " + c.name + "\n\n", near.out) << word;
    }
  }
}

TEST(ReportTest, HelpFlagBeforeTheCommandPrintsItsHelpText) {
  // The dispatcher answers: the help text and an empty line on standard
  // error, nothing searched (a bad timestamp would end any search).
  TempDir dir;
  MakeTree(dir.path(), {{"bad", TodoLine("dev) x 2016-05-13 18:54 2\n")}});
  const std::pair<const char*, const char*> kCommands[] = {
      {"parse", kParseUsage}, {"show", kShowUsage}, {"export", kExportUsage}};
  for (const auto& [command, help] : kCommands) {
    for (const char* flag : {"-h", "-help", "--help"}) {
      RunResult r = RunQuillmark(dir.path(), {flag, command});
      // The same text as after the command, but on the other stream and with one more line end:
      // "parse --help" is expected on standard output without it.
      EXPECT_EQ(std::string(help) + "\n", r.err) << flag << " " << command;
      EXPECT_EQ("", r.out) << flag << " " << command;
      EXPECT_EQ(0, r.status) << flag << " " << command;
    }
  }
}

TEST(ReportTest, ParseWorkedExample) {
  TempDir dir;
  MakeTree(dir.path(), {{"notes.md", "TODO(bob) fix the loop 2016-05-13T18:54 2\n"},
                        {"docs/planning.md", "TODO(alice) handle errors 2016-06-01T09:05 1\n"}});
  const std::string alice =
      "alice\tdocs/planning.md\thandle errors\t2016-06-01 09:05:00 +0000 UTC\t1\n";
  // Two tabs follow notes.md because the columns are aligned. With tab stops every 8 columns, the
  // file cells start at column 8; docs/planning.md is 16 wide and ends at 24, so its tab leads to
  // 32. notes.md is 8 wide and ends at 16, so it needs one tab to 24 and another to 32.
  const std::string bob = "bob\tnotes.md\t\tfix the loop\t2016-05-13 18:54:00 +0000 UTC\t2\n";
  ExpectOut(RunQuillmark(dir.path(), {"parse", "by-user"}),
            "\nTodo's by user:\n\n" + alice + bob + "\n");
  ExpectOut(RunQuillmark(dir.path(), {"parse", "by-user", "-d"}),
            "\nTodo's by user:\n\n" + bob + alice + "\n");
}

// By date, for example, the keys are 2015-12-31 (m3), 2016-05-13 (m1) and 2017-01-01 (m2), so
// ascending order is m3, m1, m2 and -d turns it round. Only the order of the messages is compared,
// not the layout of the rows.
TEST(ReportTest, ParseDirectionsAndKeys) {
  TempDir dir;
  // Discovery order: a/one, b, c. Keys chosen so every order differs.
  MakeTree(dir.path(), {{"a/one", "TODO(cc) m1 2016-05-13T18:54 3\n"},
                        {"b", "TODO(aa) m2 2017-01-01T00:00 1\n"},
                        {"c", "TODO(bb) m3 2015-12-31T23:59 2\n"}});
  struct Case {
    std::vector<std::string> args;
    std::string label;
    std::vector<std::string> messages;
  };
  const Case kCases[] = {
      {{"parse", "by-user"}, "user", {"m2", "m3", "m1"}},
      {{"parse", "by-user", "-d"}, "user", {"m1", "m3", "m2"}},
      {{"parse", "by-file"}, "file", {"m1", "m2", "m3"}},
      {{"parse", "by-file", "-d"}, "file", {"m3", "m2", "m1"}},
      {{"parse", "by-date"}, "date", {"m3", "m1", "m2"}},
      {{"parse", "by-date", "-d"}, "date", {"m2", "m1", "m3"}},
      {{"parse", "by-priority"}, "priority", {"m2", "m3", "m1"}},
      {{"parse", "by-priority", "-d"}, "priority", {"m1", "m3", "m2"}},
      // Anything but exactly (option, -d) is ascending, without a message.
      {{"parse", "by-user", "-d", "x"}, "user", {"m2", "m3", "m1"}},
      {{"parse", "by-user", "x", "-d"}, "user", {"m2", "m3", "m1"}},
      {{"parse", "by-user", "-D"}, "user", {"m2", "m3", "m1"}},
  };
  for (const Case& c : kCases) {
    const std::string shown = testing_util::Shown(c.args);
    RunResult r = RunQuillmark(dir.path(), c.args);
    ASSERT_EQ(0, r.status) << shown;
    std::string heading = "\nTodo's by " + c.label + ":\n\n";
    ASSERT_EQ(heading, r.out.substr(0, heading.size())) << shown;
    // The messages in their order of appearance.
    std::vector<std::pair<size_t, std::string>> seen;
    for (std::string m : {"m1", "m2", "m3"}) {
      // The tabs on both sides make the match a whole cell, so that the text cannot be found
      // inside another field.
      size_t at = r.out.find("\t" + m + "\t");
      ASSERT_NE(std::string::npos, at) << shown;
      seen.emplace_back(at, m);
    }
    // Pairs compare by offset first, and the offsets differ, so this puts the messages in the
    // order in which they were printed.
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> messages;
    for (const auto& [at, m] : seen) messages.push_back(m);
    EXPECT_EQ(c.messages, messages) << shown;
  }
}

// Descending order must not be made by reversing the ascending list, since that would also reverse
// records with equal keys.
TEST(ReportTest, EqualKeysKeepDiscoveryOrderBothWays) {
  TempDir dir;
  MakeTree(dir.path(),
           {{"a", "TODO(dev) first 2016-05-13T18:54 2\nTODO(dev) second 2016-05-13T18:54 2\n"},
            {"b", "TODO(dev) third 2016-05-13T18:54 2\n"}});
  // by-file is left out because its keys are not all equal here: the third record lies in file b,
  // so -d rightly moves it to the front.
  for (const char* key : {"by-user", "by-date", "by-priority"}) {
    for (bool desc : {false, true}) {
      std::vector<std::string> args = {"parse", key};
      if (desc) args.push_back("-d");
      RunResult r = RunQuillmark(dir.path(), args);
      size_t first = r.out.find("first"), second = r.out.find("second"),
             third = r.out.find("third");
      EXPECT_TRUE(first < second && second < third) << key << (desc ? " -d" : "") << "\n" << r.out;
    }
  }
}

TEST(ReportTest, EmptyTreeAndTabInMessage) {
  TempDir dir;
  // The last line end is the empty row that closes a listing, written even when there are no
  // records. These four runs need the tree still empty, so they come before the MakeTree below.
  ExpectOut(RunQuillmark(dir.path(), {"parse", "by-file"}), "\nTodo's by file:\n\n\n");
  ExpectOut(RunQuillmark(dir.path(), {"export", "csv"}), "\nquillmark export: cvs\n\n");
  ExpectOut(RunQuillmark(dir.path(), {"export", "jira"}),
            "\nquillmark export: jira\n\nSummary,Assignee,Reporter,Priority\n");
  ExpectOut(RunQuillmark(dir.path(), {"export", "json"}),
            "\nquillmark export: json\n\n{\"todos\":[]}\n");

  // A TAB in the message makes one more cell; the columns follow it.
  MakeTree(dir.path(), {{"f", "TODO(dev) a\tb 2016-05-13T18:54 2\n"}});
  ExpectOut(RunQuillmark(dir.path(), {"parse", "by-file"}),
            "\nTodo's by file:\n\ndev\tf\ta\tb\t2016-05-13 18:54:00 +0000 UTC\t2\n\n");
}

// File a holds a good record, yet none of the reports may show it: a failed search gives no
// partial result. parse prints not even its heading, while the exports have theirs out already.
// jira's line of column names is missing too, though an empty but successful search does print it.
TEST(ReportTest, SearchFailureLeavesOnlyTheHeading) {
  TempDir dir;
  MakeTree(dir.path(), {{"a", "TODO(dev) ok 2016-05-13T18:54 2\n"},
                        {"b", TodoLine("dev) bad 2016-13-13T18:54 2\n")}});
  const std::string error = "b:1: parsing time \"2016-13-13T18:54\": month out of range\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case kCases[] = {
      {{"parse", "by-user"}, ""},
      {{"export", "csv"}, "\nquillmark export: cvs\n\n"},
      {{"export", "jira"}, "\nquillmark export: jira\n\n"},
      {{"export", "json"}, "\nquillmark export: json\n\n"},
  };
  for (const Case& c : kCases) {
    RunResult r = RunQuillmark(dir.path(), c.args);
    EXPECT_EQ(c.out, r.out) << c.args[1];
    EXPECT_EQ(error, StripLogPrefix(r.err)) << c.args[1];
    EXPECT_EQ(1, r.status) << c.args[1];
  }
}

// Writes to /dev/full fail with "no space left on device", so a run that ignored the result of its
// output would end with status 0. show is included because it prints fixed text rather than
// records.
TEST(ReportTest, WriteFailureIsReported) {
  TempDir dir;
  MakeTree(dir.path(), {{"a", "TODO(dev) ok 2016-05-13T18:54 2\n"}});
  // The first element names its type so that the element type of the list can be deduced; the bare
  // braces after it are then converted to that type.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"parse", "by-user"}, {"export", "csv"}, {"show", "format"}}) {
    RunResult r = RunQuillmark(dir.path(), args, "/dev/full");
    EXPECT_EQ(1, r.status) << args[0];
    EXPECT_EQ("write error: no space left on device\n", StripLogPrefix(r.err)) << args[0];
  }
}

// The three records cover a plain message, one that CSV has to quote, and one with a tab and the
// lone byte 0xE9, which is not valid UTF-8.
TEST(ReportTest, Exports) {
  TempDir dir;
  MakeTree(dir.path(), {{"a.c",
                         "// TODO(dev) plain 2016-05-13T18:54 2\n"
                         "// TODO(dev) one, \"two\" 2016-05-14T09:30 1\n"},
                        {"b.txt", "TODO(dev) caf\xe9\tbar 2016-05-15T10:00 3\n"}});
  // The extra argument is ignored. A message with a comma or a quote is wrapped in quotes and its
  // inner quotes are doubled, while the tab and the byte 0xE9 pass through unchanged and unquoted.
  ExpectOut(RunQuillmark(dir.path(), {"export", "csv", "extra"}),
            "\nquillmark export: cvs\n\n"
            "dev,a.c,plain,2016-05-13 18:54:00 +0000 UTC,2\n"
            "dev,a.c,\"one, \"\"two\"\"\",2016-05-14 09:30:00 +0000 UTC,1\n"
            "dev,b.txt,caf\xe9\tbar,2016-05-15 10:00:00 +0000 UTC,3\n");
  // The user fills both the Assignee and the Reporter column; file and timestamp are not exported.
  ExpectOut(RunQuillmark(dir.path(), {"export", "jira"}),
            "\nquillmark export: jira\n\nSummary,Assignee,Reporter,Priority\n"
            "plain,dev,dev,2\n\"one, \"\"two\"\"\",dev,dev,1\ncaf\xe9\tbar,dev,dev,3\n");

  RunResult r = RunQuillmark(dir.path(), {"export", "json"});
  ASSERT_EQ(0, r.status);
  const std::string heading = "\nquillmark export: json\n\n";
  ASSERT_EQ(heading, r.out.substr(0, heading.size()));
  std::string line = r.out.substr(heading.size());
  ASSERT_EQ('\n', line.back());
  line.pop_back();
  // The document is one line, so the tab in the third message has to appear as an escape, never as
  // a raw byte.
  EXPECT_EQ(std::string::npos, line.find_first_of("\n\t"));
  // The ordered type keeps members as they were written. Plain nlohmann::json sorts its keys,
  // which would hide the order checked below.
  auto json = nlohmann::ordered_json::parse(line);
  ASSERT_EQ(1u, json.size());
  const auto& todos = json.at("todos");
  ASSERT_EQ(3u, todos.size());
  std::vector<std::string> keys;
  for (const auto& [key, value] : todos[0].items()) keys.push_back(key);
  EXPECT_EQ(std::vector<std::string>({"user", "file", "message", "timestamp", "priority"}), keys);
  EXPECT_EQ("plain", todos[0]["message"]);
  // JSON carries the short form with T and Z, not the long "+0000 UTC" form of the listing and the
  // CSV.
  EXPECT_EQ("2016-05-13T18:54:00Z", todos[0]["timestamp"]);
  // Compared with a number, so a priority written as the string "2" would fail.
  EXPECT_EQ(2, todos[0]["priority"]);
  EXPECT_EQ("one, \"two\"", todos[1]["message"]);
  // The bytes EF BF BD are U+FFFD, the replacement character: JSON text must be valid UTF-8, so
  // the stray 0xE9 cannot be kept as it is in the CSV.
  EXPECT_EQ("caf\xef\xbf\xbd\tbar", todos[2]["message"]);
  EXPECT_EQ("b.txt", todos[2]["file"]);
}

TEST(ReportTest, Show) {
  TempDir dir;
  ExpectOut(RunQuillmark(dir.path(), {"show", "format"}),
            "\nquillmark todo format:\n\nTODO(<user>) <message> <timestamp> <priority>\n\n"
            "Example:\n\nTODO(marlowtide) this is an example todo format 2016-05-13T18:54 4\n");
  ExpectOut(RunQuillmark(dir.path(), {"show", "priorities", "extra"}),
            "\nquillmark priorities:\n\n1\tExtremely important\n2\tSomewhat important\n"
            "3\tModerately important\n4\tSlightly important\n5\tNot at all important\n\n");
}

TEST(ReportTest, BigExportsKeepEveryRowInOrder) {
  // Enough rows to be formatted in pieces on several threads: the rows must
  // still come out whole and in discovery order.
  TempDir dir;
  // Grows in step with the files' contents, by file and then by line, which is the discovery order
  // the export must keep.
  std::string want = "\nquillmark export: cvs\n\n";
  std::vector<std::pair<std::string, std::string>> files;
  for (int f = 0; f < 3; ++f) {
    const std::string name = "file" + std::to_string(f) + ".c";
    std::string content;
    // Makes 3 * 25000 = 75000 rows in all. The file name and the number in the message make each
    // row unique, so a lost, doubled or moved row shows.
    for (int i = 0; i < 25000; ++i) {
      const std::string user = "user" + std::to_string(i % 7);
      const std::string message = (i % 5 == 0 ? "a, b " : "message ") + std::to_string(i);
      const int minute = i % 60;
      std::string mm = std::to_string(minute);
      if (minute < 10) mm.insert(mm.begin(), '0');
      content += "// TODO(" + user + ") " + message + " 2016-05-13T18:" + mm + " " +
                 std::to_string(i % 10) + "\n";
      const std::string field = i % 5 == 0 ? "\"" + message + "\"" : message;
      want += user + "," + name + "," + field + ",2016-05-13 18:" + mm + ":00 +0000 UTC," +
              std::to_string(i % 10) + "\n";
    }
    files.emplace_back(name, content);
  }
  MakeTree(dir.path(), files);
  RunResult r = RunQuillmark(dir.path(), {"export", "csv"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // Where the two first differ, instead of a diff of megabytes.
  EXPECT_EQ(std::string::npos, testing_util::FirstDifference(want, r.out))
      << "output of " << r.out.size() << " bytes, want " << want.size();
}

}  // namespace
