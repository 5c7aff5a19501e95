/*
 * Checks how flags are recognised and how a dispatcher chooses between version text, command list,
 * usage text and running a subcommand. Most tests build a FakeTable, whose factories hand out
 * FakeCommand objects that record into the table's Calls entries, and pass it through the Dispatch
 * helper with an Output that collects the error text. They then compare status, error, text and
 * the counts of objects made and runs. The table has to outlive the dispatch, because its
 * factories and commands hold plain pointers into it.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/output.h"
#include "cli/command.h"
#include "cli/dispatcher.h"
#include "cli/flags.h"
#include "test_util.h"

namespace {

using testing_util::Shown;

TEST(FlagsTest, HelpFlagTable) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
  // A match is one or two dashes, the exact name and at most one "=value", at any position among
  // the arguments. The value is not interpreted, so "--help=false" still counts as the flag. A
  // third dash, a second "=" or another letter case prevents the match.
  const Case kCases[] = {
      {{}, false},
      {{"-help"}, true},
      {{"--help"}, true},
      {{"-help="}, true},
      {{"--help=x"}, true},
      {{"--help=false"}, true},
      {{"by-user", "--help"}, true},
      {{"--help", "by-user"}, true},
      {{"help"}, false},
      {{"-h"}, false},
      {{"-HELP"}, false},
      {{"---help"}, false},
      {{"-=help"}, false},
      {{"--help=a=b"}, false},
      {{"--help=="}, false},
      {{""}, false},
      {{"-"}, false},
      {{"--"}, false},
      {{"-d"}, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.want, quillmark::HasFlag("help", c.args)) << Shown(c.args);
  }
  // The name asked for may carry dashes of its own, and their number need not agree with the
  // argument's.
  EXPECT_TRUE(quillmark::HasFlag("--help", {"-help"}));
}

// What the objects of one fake subcommand went through.
struct Calls {
  // Raised by the factory rather than by the constructor, so it counts factory calls.
  int made = 0;
  int runs = 0;
  std::vector<std::string> args;  // of the last Run
};

class FakeCommand : public quillmark::Command {
 public:
  FakeCommand(std::string name, Calls* calls) : name(std::move(name)), calls(calls) {}

  // Ends without a newline; the usage texts expected in DecisionTable have one more "\n", which is
  // added outside the command.
  std::string Help() override { return "usage: " + name + "\n\nmore about " + name; }
  int Run(const std::vector<std::string>& args) override {
    ++calls->runs;
    calls->args = args;
    // Differs from the 0 and 1 that the dispatcher gives by itself in these tests, so a 7 in the
    // result can only have come from Run.
    return 7;
  }
  std::string Synopsis() override { return "about " + name; }

 private:
  std::string name;
  // Not owned; must outlive the command.
  Calls* calls;
};

// A command table of fake subcommands that count their objects and runs.
struct FakeTable {
  explicit FakeTable(const std::vector<std::string>& names) {
    for (const std::string& name : names) Add(name);
  }

  void Add(const std::string& name) {
    // Creates the entry at once, so a command that is never made still shows up with zero counts.
    // The pointer stays good while more names are added, because std::map does not move its
    // elements.
    Calls* c = &calls[name];
    // The name and the pointer are captured by value, so a copy of this factory still counts into
    // the same Calls entry. For the same reason, a copied FakeTable would go on counting into the
    // original.
    commands[name] = [name, c] {
      ++c->made;
      return quillmark::Made{std::make_unique<FakeCommand>(name, c), std::nullopt};
    };
  }

  // Sums only the entries made by Add; a factory put straight into `commands`, like "broken"
  // below, is not included.
  int TotalMade() const {
    int n = 0;
    for (const auto& [name, c] : calls) n += c.made;
    return n;
  }

  std::map<std::string, Calls> calls;
  quillmark::CommandTable commands;
};

// Runs one dispatch with the program name "quillmark", which the texts in kList depend on.
quillmark::DispatchResult Dispatch(const FakeTable& table, const std::vector<std::string>& args,
                                   quillmark::Output* err, const std::string& version = "0.1") {
  quillmark::Dispatcher dispatcher;
  dispatcher.args = args;
  dispatcher.commands = table.commands;
  dispatcher.version = version;
  dispatcher.helpFunc = quillmark::MakeHelpFunc("quillmark");
  dispatcher.err = err;
  return dispatcher.Dispatch();
}

// Inserted out of order; the list must come out sorted.
const std::vector<std::string> kNames = {"version", "show", "export", "parse"};

// The name column is as wide as "version", 7 bytes, and four blanks follow it: "show" gets 3 + 4 =
// 7 blanks. The text ends after the last row; the dispatcher writes one more newline, which the
// tests append themselves.
const std::string kList =
    "usage: quillmark [--version] [--help] <command> [<args>]\n"
    "\n"
    "Available commands are:\n"
    "    export     about export\n"
    "    parse      about parse\n"
    "    show       about show\n"
    "    version    about version\n";

const std::string kMisplaced =
    "Invalid flags before the subcommand. If these flags are for\n"
    "the subcommand, please put them after the subcommand.\n\n";

TEST(DispatcherTest, DecisionTable) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // what the dispatcher writes
    int status;
    std::string ran;  // the subcommand whose Run was called, or ""
    std::vector<std::string> runArgs;
    // Printing the list makes all four commands, since each has to be asked for its synopsis.
    // Picking one command makes 1, and printing the version makes 0.
    int made;  // subcommand objects created in all
  };
  const std::string list = kList + "\n";
  const std::string misplaced = kMisplaced + kList + "\n";
  const Case kCases[] = {
      // Row 1: a version flag before the name wins over everything.
      {{"-v"}, "0.1\n", 1, "", {}, 0},
      {{"-version"}, "0.1\n", 1, "", {}, 0},
      {{"--version"}, "0.1\n", 1, "", {}, 0},
      {{"-x", "-v", "parse"}, "0.1\n", 1, "", {}, 0},
      {{"-v", "-h", "parse"}, "0.1\n", 1, "", {}, 0},
      {{"-h", "--version", "nosuch"}, "0.1\n", 1, "", {}, 0},
      {{"-v", "-version", "--version"}, "0.1\n", 1, "", {}, 0},
      // Row 2: any other argument beginning with "-" before the name.
      {{"-x", "parse"}, misplaced, 1, "", {}, 4},
      {{"-", "parse"}, misplaced, 1, "", {}, 4},
      {{"--", "parse"}, misplaced, 1, "", {}, 4},
      {{"-version=1"}, misplaced, 1, "", {}, 4},
      {{"--Help", "show"}, misplaced, 1, "", {}, 4},
      {{"---version", "show"}, misplaced, 1, "", {}, 4},
      {{"-h", "-x", "parse"}, misplaced, 1, "", {}, 4},
      {{"-x", "nosuch"}, misplaced, 1, "", {}, 4},
      {{"-x"}, misplaced, 1, "", {}, 4},
      // Row 3: no name, or a name that is not in the table.
      {{}, list, 1, "", {}, 4},
      {{"-h"}, list, 1, "", {}, 4},
      {{"-help"}, list, 1, "", {}, 4},
      {{"--help"}, list, 1, "", {}, 4},
      {{"nosuch"}, list, 1, "", {}, 4},
      {{"-h", "nosuch"}, list, 1, "", {}, 4},
      {{"Parse"}, list, 1, "", {}, 4},
      {{"pars"}, list, 1, "", {}, 4},
      {{"nosuch", "-v"}, list, 1, "", {}, 4},
      {{"nosuch", "parse"}, list, 1, "", {}, 4},
      // An empty argument before the name is skipped.
      {{""}, list, 1, "", {}, 4},
      {{"", "-h", ""}, list, 1, "", {}, 4},
      // Row 5: the help flag and a known name.
      {{"-h", "parse"}, "usage: parse\n\nmore about parse\n", 1, "", {}, 1},
      {{"--help", "-help", "show"}, "usage: show\n\nmore about show\n", 1, "", {}, 1},
      {{"-h", "", "export"}, "usage: export\n\nmore about export\n", 1, "", {}, 1},
      {{"-h", "version", "--version"}, "usage: version\n\nmore about version\n", 1, "", {}, 1},
      // Row 6: nothing after the name is classified; Run's status is passed up.
      {{"parse"}, "", 7, "parse", {}, 1},
      {{"parse", "-h"}, "", 7, "parse", {"-h"}, 1},
      {{"parse", "-v"}, "", 7, "parse", {"-v"}, 1},
      {{"parse", "by-user", "--help"}, "", 7, "parse", {"by-user", "--help"}, 1},
      {{"parse", "show"}, "", 7, "parse", {"show"}, 1},
      {{"show", "-x", "--", "-"}, "", 7, "show", {"-x", "--", "-"}, 1},
      {{"", "export", "", "x"}, "", 7, "export", {"", "x"}, 1},
  };
  for (const Case& c : kCases) {
    // A fresh table for each case, so that the counts start at zero.
    FakeTable table(kNames);
    quillmark::Output err;
    quillmark::DispatchResult result = Dispatch(table, c.args, &err);
    const std::string shown = Shown(c.args);
    EXPECT_EQ(c.status, result.status) << shown;
    EXPECT_FALSE(result.error.has_value()) << shown << ": " << result.error.value_or("");
    EXPECT_EQ(c.err, err.text()) << shown;
    EXPECT_EQ(c.made, table.TotalMade()) << shown;
    // When `ran` is empty no name equals it, so the loop then demands zero runs of every command.
    for (const auto& [name, calls] : table.calls) {
      if (name == c.ran) {
        EXPECT_EQ(1, calls.runs) << shown << " " << name;
        EXPECT_EQ(c.runArgs, calls.args) << shown << " " << name;
      } else {
        EXPECT_EQ(0, calls.runs) << shown << " " << name;
      }
    }
  }
}

// With no version text a version flag no longer decides the outcome, yet it is not reported as
// misplaced either. The later rows apply: "-v" alone gives the list, and "-v parse -d" runs parse
// with "-d".
TEST(DispatcherTest, EmptyVersionTextIsNotPrinted) {
  FakeTable table(kNames);
  quillmark::Output err;
  quillmark::DispatchResult result = Dispatch(table, {"-v"}, &err, "");
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(kList + "\n", err.text());

  FakeTable table2(kNames);
  quillmark::Output err2;
  result = Dispatch(table2, {"-v", "parse", "-d"}, &err2, "");
  EXPECT_EQ(7, result.status);
  EXPECT_EQ("", err2.text());
  EXPECT_EQ(1, table2.calls["parse"].runs);
  EXPECT_EQ(std::vector<std::string>{"-d"}, table2.calls["parse"].args);
}

// The factory's error ends the dispatch whether the command was to be run, asked for help or given
// arguments. Nothing is written, and the text comes back in result.error beside a status of 0.
TEST(DispatcherTest, FactoryErrorIsReturned) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"broken"}, {"-h", "broken"}, {"broken", "by-user"}}) {
    FakeTable table(kNames);
    // Kept apart from the table's own counts, so that a TotalMade of 0 shows that none of the four
    // ordinary commands was made on the way.
    Calls brokenCalls;
    // The factory gives an object and an error; the error decides.
    table.commands["broken"] = [&brokenCalls] {
      ++brokenCalls.made;
      return quillmark::Made{std::make_unique<FakeCommand>("broken", &brokenCalls),
                             std::string("cannot make broken")};
    };
    quillmark::Output err;
    quillmark::DispatchResult result = Dispatch(table, args, &err);
    const std::string shown = Shown(args);
    EXPECT_EQ(0, result.status) << shown;
    EXPECT_EQ(std::optional<std::string>("cannot make broken"), result.error) << shown;
    EXPECT_EQ("", err.text()) << shown;
    EXPECT_EQ(1, brokenCalls.made) << shown;
    EXPECT_EQ(0, brokenCalls.runs) << shown;
    EXPECT_EQ(0, table.TotalMade()) << shown;
  }
}

TEST(DispatcherTest, CommandListSortsAndPadsNames) {
  // Byte order: capitals first, a name before the longer names it begins,
  // digits compared as bytes, and bytes above 0x7F last. The width counts
  // bytes, so the two-byte "é" takes the room of two blanks.
  FakeTable table({"zeta", "a9", "middle-name", "\xC3\xA9t\xC3\xA9", "a", "B", "a10"});
  // "middle-name" sets the width at 11 bytes. "a10" has 3, so 8 + 4 = 12 blanks follow it; the
  // accented name has 5 bytes and gets 6 + 4 = 10.
  std::string list = quillmark::MakeHelpFunc("prog")(table.commands);
  EXPECT_EQ(
      "usage: prog [--version] [--help] <command> [<args>]\n"
      "\n"
      "Available commands are:\n"
      "    B              about B\n"
      "    a              about a\n"
      "    a10            about a10\n"
      "    a9             about a9\n"
      "    middle-name    about middle-name\n"
      "    zeta           about zeta\n"
      "    \xC3\xA9t\xC3\xA9          about \xC3\xA9t\xC3\xA9\n",
      list);
  // Listing makes one object per command for its synopsis and must not run it.
  for (const auto& [name, calls] : table.calls) {
    EXPECT_EQ(1, calls.made) << name;
    EXPECT_EQ(0, calls.runs) << name;
  }

  // Without commands the heading stays and no rows follow.
  FakeTable empty({});
  EXPECT_EQ("usage: prog [--version] [--help] <command> [<args>]\n\nAvailable commands are:\n",
            quillmark::MakeHelpFunc("prog")(empty.commands));
}

}  // namespace
