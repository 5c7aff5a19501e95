#include "todo/match.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "search/find_todo.h"
#include "test_util.h"
#include "testing/regex_match.h"

namespace {

using quillmark::LineMatch;
using testing_util::TodoLine;
using namespace std::string_literals;

struct Groups {
  std::string user, msg, timestamp;
  char priority;
};

// The groups of `line` by both matchers; fails the test when they differ.
bool MatchBoth(const std::string& line, Groups* g) {
  LineMatch fast, byRegex;
  bool fastFound = quillmark::MatchLine(line, &fast);
  bool regexFound = reference::MatchLineWithRegex(line, &byRegex);
  EXPECT_EQ(regexFound, fastFound) << line;
  if (!fastFound || !regexFound) return false;
  EXPECT_EQ(byRegex, fast) << line;
  g->user = line.substr(fast.userBegin, fast.userEnd - fast.userBegin);
  g->msg = line.substr(fast.msgBegin, fast.msgEnd - fast.msgBegin);
  g->timestamp = line.substr(fast.timestampBegin, fast.timestampEnd - fast.timestampBegin);
  g->priority = line[fast.priorityAt];
  return true;
}

TEST(MatchTest, PatternHasTheFourNamedGroups) {
  // The reference finds the groups by these names.
  const RE2& re = reference::TodoRegex();
  EXPECT_EQ(8, re.NumberOfCapturingGroups());
  EXPECT_EQ(
      (std::map<std::string, int>{{"msg", 2}, {"priority", 8}, {"timestamp", 3}, {"user", 1}}),
      re.NamedCapturingGroups());
}

// An annotation built from the constants of match.h: the marker, a user of
// `user`, the byte that closes it, then `msg` and a timestamp.
std::string Framed(const std::string& user, const std::string& msg) {
  return std::string(quillmark::kTodoMarker) + user + quillmark::kUserEnd + msg +
         "2016-05-13T18:54 2";
}

// The marker with its byte `i` replaced by each of a few others: another
// letter case, the high bit flipped, a letter.
std::vector<std::string> NearMarkers() {
  std::vector<std::string> near;
  const std::string marker(quillmark::kTodoMarker);
  for (size_t i = 0; i < marker.size(); ++i) {
    for (char c : {static_cast<char>(marker[i] ^ 0x20), static_cast<char>(marker[i] ^ 0x80),
                   marker[i] == 'x' ? 'y' : 'x'}) {
      std::string v = marker;
      v[i] = c;
      near.push_back(v);
    }
  }
  return near;
}

TEST(MatchTest, EveryFixedByteOfTheFrameIsNeeded) {
  // The frame the constants describe is an annotation to RE2 too; with any
  // one of its fixed bytes changed it is none, for either matcher.
  const std::string marker(quillmark::kTodoMarker);
  Groups g;
  ASSERT_TRUE(MatchBoth(Framed("dev", " fix it "), &g));
  EXPECT_EQ("dev", g.user);
  for (const std::string& near : NearMarkers()) {
    const std::string line = near + Framed("dev", " fix it ").substr(marker.size());
    EXPECT_FALSE(MatchBoth(line, &g)) << line;
  }
  const std::string user = "dev";
  for (char c : {'x', ' ', '(', ']', '\xe9'}) {
    std::string line = Framed(user, " fix it ");
    line[marker.size() + user.size()] = c;  // the byte that closes the user
    EXPECT_FALSE(MatchBoth(line, &g)) << line;
  }
}

TEST(MatchTest, ShortestUserAndMessage) {
  // One byte under kMinUserBytes or kMinMessageBytes there is no match, at
  // them and one over there is one, by both matchers.
  for (size_t userBytes = 0; userBytes <= quillmark::kMinUserBytes + 1; ++userBytes) {
    for (size_t msgBytes = 0; msgBytes <= quillmark::kMinMessageBytes + 1; ++msgBytes) {
      const std::string user = std::string("dev").substr(0, userBytes);
      const std::string msg(msgBytes, ' ');
      const std::string line = Framed(user, msg);
      Groups g;
      const bool found = MatchBoth(line, &g);
      EXPECT_EQ(userBytes >= quillmark::kMinUserBytes && msgBytes >= quillmark::kMinMessageBytes,
                found)
          << line;
      if (found) {
        EXPECT_EQ(user, g.user) << line;
        EXPECT_EQ(msg, g.msg) << line;
      }
    }
  }
}

TEST(MatchTest, MarkerAfterNearMisses) {
  // Whatever stands before the marker, at every offset: near misses of it,
  // a marker the user cannot follow, the closing byte; the match begins at
  // the real marker, for both matchers.
  std::string before;
  for (const std::string& near : NearMarkers()) before += near;
  before += std::string(quillmark::kTodoMarker) + "Dev" + quillmark::kUserEnd + " ";
  for (size_t cut = 0; cut <= before.size(); ++cut) {
    const std::string line = before.substr(0, cut) + Framed("dev", " fix it ");
    Groups g;
    ASSERT_TRUE(MatchBoth(line, &g)) << line;
    EXPECT_EQ("dev", g.user) << line;
    EXPECT_EQ(" fix it ", g.msg) << line;
  }
}

TEST(MatchTest, SearchesFindOnlyTheWholeMarker) {
  // The literal searches compare two anchors of the marker first: each near
  // miss of it, at every offset around their 8- to 64-byte steps, is passed
  // over, and the marker right after it is found.
  const std::string marker(quillmark::kTodoMarker);
  for (auto find : {quillmark::FindTodo, quillmark::FindTodoNarrow, quillmark::FindTodoWords}) {
    for (const std::string& near : NearMarkers()) {
      for (size_t at = 0; at < 72; ++at) {
        for (size_t after : {0, 1, 7, 40}) {
          const std::string miss = std::string(at, 'x') + near + std::string(after, 'x');
          ASSERT_EQ(nullptr, find(miss.data(), miss.size())) << near << " at " << at;
          const std::string hit = std::string(at, 'x') + near + marker + std::string(after, 'x');
          ASSERT_EQ(hit.data() + at + near.size(), find(hit.data(), hit.size()))
              << near << " at " << at;
        }
      }
    }
  }
}

TEST(MatchTest, WorkedLines) {
  struct Case {
    std::string line, user, msg, timestamp;
    char priority;
  };
  const Case kCases[] = {
      {TodoLine("marlowtide) this is an example todo format 2016-05-13T18:54 4"), "marlowtide",
       " this is an example todo format ", "2016-05-13T18:54", '4'},
      {"// " + TodoLine("dev) fix the parser 2016-05-13T18:54 2"), "dev", " fix the parser ",
       "2016-05-13T18:54", '2'},
      {"# " + TodoLine("dev team) clean up 2016-05-13T18:54 1 trailing words"), "dev team",
       " clean up ", "2016-05-13T18:54", '1'},
      {TodoLine("dev) handle f(x) 2016-05-13T18:54 2"), "dev) handle f(x", " ", "2016-05-13T18:54",
       '2'},
      {TodoLine("dev) first 2016-05-13T18:54 2 then 2016-05-14T09:30 5"), "dev",
       " first 2016-05-13T18:54 2 then ", "2016-05-14T09:30", '5'},
      {TodoLine("ab) x 2016-05-13T18:54 1 ") + TodoLine("cd) y 2016-05-14T09:30 3"),
       "ab) x 2016-05-13T18:54 1 " + TodoLine("cd"), " y ", "2016-05-14T09:30", '3'},
      {TodoLine("dev) tidy 2016-05-13T18:54-3"), "dev", " tidy ", "2016-05-13T18:54", '3'},
      {TodoLine("dev) tidy up 2016-05-13 18:54 2"), "dev", " tidy up ", "2016-05-13 18:54", '2'},
      {TodoLine("dev) tidy 2016-05-13T18:54:30 2"), "dev", " tidy ", "2016-05-13T18:54:30", '2'},
      {TodoLine("dev) tidy 2016-05-13T18:54 12"), "dev", " tidy ", "2016-05-13T18:54 ", '2'},
      {TodoLine("dev) tidy 2016-05-13T18:54  2"), "dev", " tidy ", "2016-05-13T18:54 ", '2'},
      {TodoLine("dev) 201605131854 2"), "dev", " ", "201605131854", '2'},
      // A stray Latin-1 byte is one character, in the message and before the digit.
      {TodoLine("dev) caf\xe9 2016-05-13T18:54 2"), "dev", " caf\xe9 ", "2016-05-13T18:54", '2'},
      {TodoLine("dev) x 2016-05-13T18:54\xe9"
                "2"),
       "dev", " x ", "2016-05-13T18:54", '2'},
      // A valid multi-byte character is one character too.
      {TodoLine("d\xc3\xa9v) x 2016-05-13T18:54\xe2\x82\xac"
                "7"),
       "d\xc3\xa9v", " x ", "2016-05-13T18:54", '7'},
      // A lone CR stays in the line.
      {TodoLine("dev) a\rb 2016-05-13T18:54 2\r"), "dev", " a\rb ", "2016-05-13T18:54", '2'},
  };
  for (const Case& c : kCases) {
    Groups g;
    ASSERT_TRUE(MatchBoth(c.line, &g)) << c.line;
    EXPECT_EQ(c.user, g.user) << c.line;
    EXPECT_EQ(c.msg, g.msg) << c.line;
    EXPECT_EQ(c.timestamp, g.timestamp) << c.line;
    EXPECT_EQ(c.priority, g.priority) << c.line;
  }
}

TEST(MatchTest, LinesWithoutMatch) {
  const std::string kLines[] = {
      TodoLine("x) tidy 2016-05-13T18:54 2"),   // one-letter user
      "TODO(Dev) tidy 2016-05-13T18:54 2",      // capital first letter
      "todo(dev) tidy 2016-05-13T18:54 2",      // lower-case marker
      "TODO (dev) tidy 2016-05-13T18:54 2",     // blank before "("
      TodoLine("dev)2016-05-13T18:54 2"),       // nothing between ")" and the timestamp
      TodoLine("dev) tidy 2016-5-13T18:54 2"),  // one-digit month
      TodoLine("dev) tidy 2016-05-13T18:54"),   // no priority
      TodoLine("dev) tidy 2016-05-13T18:543"),  // priority glued to the minute
      TodoLine("dev tidy 2016-05-13T18:54 2"),  // no ")"
      "",
  };
  for (const std::string& line : kLines) {
    Groups g;
    EXPECT_FALSE(MatchBoth(line, &g)) << line;
  }
}

// The matcher reads a line from its end in windows of a few dozen bytes:
// a timestamp, and digit runs that are none, at every distance from the
// line's end and from the marker, so that they meet every window edge.
TEST(MatchTest, DigitRunsAtEveryDistanceFromTheEnds) {
  const std::string kStamps[] = {"2016-05-13T18:54 3", "201605131854 3", "20160513185412:30-7",
                                 "2016-05-13T18:5 3"};
  // What fills the message and the text after the stamp: no digits, lone
  // digits, runs of four and more, and near misses of a timestamp.
  const std::string kFillers[] = {"x", " 1", "12345 ", "2016-05-13T18:5 ", "9"};
  auto cut = [](const std::string& filler, size_t size) {
    std::string s;
    while (s.size() < size) s += filler;
    return s.substr(0, size);
  };
  int matched = 0;
  for (const std::string& stamp : kStamps) {
    for (const std::string& filler : kFillers) {
      for (size_t before = 1; before < 64; before += 3) {
        for (size_t after = 0; after < 110; ++after) {
          const std::string line =
              TodoLine("dev)") + cut(filler, before) + stamp + cut(filler, after);
          Groups g;
          if (MatchBoth(line, &g)) ++matched;
          if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(matched, 10000);
}

// Random lines built from the pieces that steer the pattern, so that every
// branch of the hand-written matcher meets RE2 many times.
TEST(MatchTest, AgreesWithRegexOnGeneratedLines) {
  // clang-format off
  const std::string kPieces[] = {
      "TODO(", "TODO(", TodoLine("d"), ")", ")", "(", " ", "  ", "\t", "-", ":", ".", "T", "x", "ab",
      "dev", "0", "1", "2", "9", "12", "2016", "05", "13", "18", "54", "2016-05-13T18:54",
      "2016-05-13T18:54 ", "\xc3\xa9", "\xe9", "\xed\xa0\x80", "\xc0\x80", "\xf4\x90\x80\x80",
      "\xe2\x82\xac", "\xe2\x82", "\0"s, "\r", "\xff"};
  // clang-format on
  std::mt19937 rng(20161305);
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 12);
  auto noise = [&](int most) {
    std::string s;
    for (int k = std::uniform_int_distribution<int>(0, most)(rng); k > 0; --k)
      s += kPieces[pick(rng)];
    return s;
  };
  // Timestamp-like runs: digits with or without separators, seconds, fractions.
  // "\351" is a Latin-1 byte: an octal escape ends after three digits.
  const std::string kStamps[] = {
      "2016-05-13T18:54",     "201605131854",           "2016-05-13 18:54",
      "2016-05-13T18:54:30",  "2016-05-13T18:5430.25",  "2016051318541",
      "2016-05-13T18:54.123", "2016\35105\35113T18:54", "20160513185412:30"};
  std::uniform_int_distribution<size_t> stamp(0, std::size(kStamps) - 1);
  int matched = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string line;
    if (i % 2 == 0) {
      for (int k = length(rng) * 3; k > 0; --k) line += kPieces[pick(rng)];
    } else {
      // The shape of an annotation, with noise in every part.
      line = noise(2) + "TODO(" + noise(1) + "dev" + noise(2) + ")" + noise(3) +
             kStamps[stamp(rng)] + noise(1) + kPieces[pick(rng)] + noise(2);
    }
    Groups g;
    if (MatchBoth(line, &g)) ++matched;
    if (HasFailure()) break;
  }
  // The generator must reach the matching paths, not only the rejections.
  EXPECT_GT(matched, 1000);
}

}  // namespace
