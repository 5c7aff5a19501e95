// Every command of the built binary against what the references say it
// must print, on generated trees: names and fields with every byte the
// writer, the CSV quoting, JSON or a terminal treat specially, empty
// messages, equal keys. The sanitizer build runs this too, so it sees the
// binary take the paths that users' trees take.

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "test_util.h"
#include "testing/first_difference.h"
#include "testing/line_split.h"
#include "testing/regex_match.h"
#include "testing/writer_model.h"
#include "todo/match.h"
#include "todo/todo.h"

namespace {

using testing_util::RunQuillmark;
using testing_util::RunResult;
using testing_util::TempDir;

// One annotation as the references see it.
struct Record {
  // Raw bytes as matched in the line, unescaped. `file` is the path below the tree's root, with
  // slashes, and `message` has its outer space trimmed.
  std::string user, file, message;
  // Seconds since the epoch in UTC, a whole minute, since a stamp carries no seconds.
  int64_t seconds;
  // One digit, 0 to 9.
  int priority;
};

// Pieces that fields are made of: plain text and every byte with a meaning
// somewhere (the writer's TAB, VT, FF and 0xFF; CSV's comma, quote and CR;
// JSON's backslash and controls; a terminal's ESC; stray and multi-byte
// UTF-8; NUL).
const std::vector<std::string> kPieces = {"a",        "fix",
                                          " ",        "  ",
                                          "x1",       "\t",
                                          "\v",       "\f",
                                          "\xff",     ",",
                                          "\"",       "\r",
                                          "\\",       "\x1b[1m",
                                          "\x80",     "\xe9",
                                          "\xc3\xa9", "\xe6\x97\xa5",
                                          "\xc2\x9b", std::string(1, '\0'),
                                          "(",        ")",
                                          ":"};

// Joins 0 to `most` pieces picked at random. The empty result is wanted too: it is how empty
// messages come about.
std::string Pieces(std::mt19937& rng, int most) {
  std::string s;
  for (int n = static_cast<int>(rng() % (most + 1)); n > 0; --n)
    s += kPieces[rng() % kPieces.size()];
  return s;
}

// A file name: mostly plain, sometimes with bytes the reports treat
// specially.
std::string Name(std::mt19937& rng, int i) {
  static const std::vector<std::string> kOdd = {"\t", "\xff", " ", ",", "\"", "\xc3\xa9", "\x1b"};
  // The index keeps names distinct within a tree, as no odd suffix starts with a digit. It also
  // keeps a file from taking the name of a directory: "d0" can occur, a bare "d" cannot.
  std::string name = std::string(1, static_cast<char>('a' + rng() % 6)) + std::to_string(i);
  if (rng() % 4 == 0) name += kOdd[rng() % kOdd.size()];
  return name;
}

std::string Stamp(int64_t seconds, const char* layout) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  // UTC, not local time, so the expected text does not depend on the time zone of the machine.
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, layout, &tm);
  return buf;
}

// Builds a tree below `root` and returns the files' contents by path.
std::map<std::string, std::string> MakeTree(const std::string& root, std::mt19937& rng) {
  std::map<std::string, std::string> files;
  const std::vector<std::string> dirs = {"", "d/", "d/e/", "f/"};
  // One to eight files, each with zero to five lines, so a tree may hold no record at all.
  for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n; ++i) {
    const std::string path = dirs[rng() % dirs.size()] + Name(rng, i);
    std::string content;
    for (int line = static_cast<int>(rng() % 6); line > 0; --line) {
      // Counted from 2000-01-01T00:00 UTC: a step of 0, 400, 800 or 1200 days, then a minute of
      // that day. With step 1 and minute 61 the stamp reads 2001-02-04T01:01. Whole minutes lose
      // nothing in the stamp's layout.
      const int64_t seconds = 946684800 + static_cast<int64_t>(rng() % 4) * 86400 * 400 +
                              static_cast<int64_t>(rng() % 1440) * 60;
      switch (rng() % 4) {
        case 0:
          content += Pieces(rng, 4);  // no annotation
          break;
        default:
          // Half of the users are just "aev", "bev" or "cev", so that keys repeat and the sorts
          // must keep the order of equals. The others may hold parentheses, and a piece may follow
          // the priority; whether and where such a line matches is left to the reference matcher,
          // not assumed here.
          content += Pieces(rng, 2) + "TODO(" + static_cast<char>('a' + rng() % 3) +
                     (rng() % 2 ? "ev" : Pieces(rng, 2) + "x") + ")" + Pieces(rng, 5) + " " +
                     Stamp(seconds, "%Y-%m-%dT%H:%M") + " " + std::to_string(rng() % 10) +
                     Pieces(rng, 1);
      }
      content += rng() % 3 ? "\n" : "\r\n";
    }
    testing_util::WriteFile(root + "/" + path, content);
    files[path] = content;
  }
  return files;
}

// The records of the tree by the references, in walk order: each
// directory's entries in byte order of their names, depth first.
std::vector<Record> Expected(const std::map<std::string, std::string>& files) {
  // Walk order: compare paths part by part, each part by its bytes.
  std::vector<std::string> paths;
  for (const auto& [path, content] : files) paths.push_back(path);
  // Splits at the slashes: "d/e/a1" gives "d", "e", "a1". Comparing whole paths would not be the
  // walk's order in general: "a,b" sorts before "a/b" because a comma is less than a slash, yet by
  // parts "a" comes before "a,b".
  auto parts = [](const std::string& p) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t slash; (slash = p.find('/', at)) != std::string::npos; at = slash + 1) {
      out.push_back(p.substr(at, slash - at));
    }
    out.push_back(p.substr(at));
    return out;
  };
  std::sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
    const auto pa = parts(a), pb = parts(b);
    return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end(),
                                        quillmark::ByteLess);
  });
  std::vector<Record> records;
  for (const std::string& path : paths) {
    for (const auto& [text, lineStart] : reference::CandidateLines(files.at(path))) {
      quillmark::LineMatch m;
      if (!reference::MatchLineWithRegex(text, &m)) continue;
      const std::string stamp = text.substr(m.timestampBegin, m.timestampEnd - m.timestampBegin);
      // Zeroed because strptime sets just the fields its layout names; the seconds must be 0 for
      // timegm.
      struct tm tm = {};
      // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
      EXPECT_NE(nullptr, strptime(stamp.c_str(), "%Y-%m-%dT%H:%M", &tm)) << stamp;
      records.push_back({text.substr(m.userBegin, m.userEnd - m.userBegin), path,
                         std::string(quillmark::TrimSpace(
                             std::string_view(text).substr(m.msgBegin, m.msgEnd - m.msgBegin))),
                         static_cast<int64_t>(timegm(&tm)), text[m.priorityAt] - '0'});
    }
  }
  return records;
}

// Quotes a field only for a comma, quote, CR or LF, and doubles the quotes inside: a"b becomes
// "a""b". A TAB or a leading space alone leaves it bare.
std::string CsvField(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string LongForm(int64_t seconds) { return Stamp(seconds, "%Y-%m-%d %H:%M:%S +0000 UTC"); }

// Takes the records by value, as it sorts its own copy; the caller's stay in walk order for the
// next command.
std::string Listing(std::vector<Record> records, const std::string& key, bool descending) {
  auto less = [&key](const Record& a, const Record& b) {
    if (key == "user") return quillmark::ByteLess(a.user, b.user);
    if (key == "file") return quillmark::ByteLess(a.file, b.file);
    if (key == "date") return a.seconds < b.seconds;
    return a.priority < b.priority;
  };
  std::stable_sort(records.begin(), records.end(), [&](const Record& a, const Record& b) {
    // Descending swaps the arguments rather than reversing the result, so equal keys keep walk
    // order both ways. Priorities A2, B1, C2 give A, C, B; a reversed ascending list would give C,
    // A, B.
    return descending ? less(b, a) : less(a, b);
  });
  std::vector<std::string> rows;
  for (const Record& r : records) {
    // Fields go in unescaped, so a TAB or 0xFF inside one reaches the writer's model just as the
    // separators do.
    rows.push_back(r.user + "\t" + r.file + "\t" + r.message + "\t" + LongForm(r.seconds) + "\t" +
                   std::to_string(r.priority) + "\n");
  }
  rows.push_back("\n");
  std::vector<size_t> rowEnds;
  const std::string text = reference::JoinRows(rows, &rowEnds);
  return "\nTodo's by " + key + ":\n\n" + reference::TabWriterOutput(text, rowEnds);
}

std::string Exported(const std::vector<Record>& records, const std::string& form) {
  std::string out = "\nquillmark export: " + std::string(form == "csv" ? "cvs" : form) + "\n\n";
  if (form == "json") {
    // The ordered type keeps the keys as inserted, where the plain one would sort them. Made an
    // array explicitly, so that no records give [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Record& r : records) {
      list.push_back({{"user", r.user},
                      {"file", r.file},
                      {"message", r.message},
                      {"timestamp", Stamp(r.seconds, "%Y-%m-%dT%H:%M:%SZ")},
                      {"priority", r.priority}});
    }
    nlohmann::ordered_json root = {{"todos", list}};
    // Compact, with valid UTF-8 left unescaped. The replace handler puts U+FFFD for invalid bytes
    // such as a lone 0x80, on which the default handler throws.
    return out + root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  }
  // Only this form has a line of column names.
  if (form == "jira") out += "Summary,Assignee,Reporter,Priority\n";
  for (const Record& r : records) {
    // The jira form gives the user twice, as assignee and as reporter, and leaves out file and
    // time.
    out += form == "csv" ? CsvField(r.user) + "," + CsvField(r.file) + "," + CsvField(r.message) +
                               "," + LongForm(r.seconds)
                         : CsvField(r.message) + "," + CsvField(r.user) + "," + CsvField(r.user);
    out += "," + std::to_string(r.priority) + "\n";
  }
  return out;
}

TEST(DifferentialTest, EveryCommandOnGeneratedTrees) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    TempDir dir;
    // All eleven commands of a seed run on this one tree and are checked against these records.
    const std::vector<Record> records = Expected(MakeTree(dir.path(), rng));
    struct Command {
      std::vector<std::string> args;
      std::string want;
    };
    std::vector<Command> commands;
    for (const char* key : {"user", "file", "date", "priority"}) {
      for (bool descending : {false, true}) {
        std::vector<std::string> args = {"parse", std::string("by-") + key};
        if (descending) args.push_back("-d");
        commands.push_back({args, Listing(records, key, descending)});
      }
    }
    for (const char* form : {"csv", "jira", "json"}) {
      commands.push_back({{"export", form}, Exported(records, form)});
    }
    for (const Command& c : commands) {
      const RunResult got = RunQuillmark(dir.path(), c.args);
      const std::string what = "seed " + std::to_string(seed) + ": " + c.args[0] + " " + c.args[1] +
                               (c.args.size() > 2 ? " -d" : "");
      EXPECT_EQ("", got.err) << what;
      EXPECT_EQ(0, got.status) << what;
      // Looks for the first differing byte, so that a failure shows 40 bytes from there instead of
      // two whole outputs full of control bytes; npos means they are equal.
      const size_t at = testing_util::FirstDifference(c.want, got.out);
      EXPECT_EQ(std::string::npos, at)
          << what << ", " << records.size() << " records; first difference at byte " << at
          << ": want \"" << c.want.substr(at == std::string::npos ? 0 : at, 40) << "\", got \""
          << got.out.substr(at == std::string::npos ? 0 : std::min(at, got.out.size()), 40) << "\"";
    }
  }
}

}  // namespace
