// Runs the built binary and checks what the front end writes on each stream
// and the exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

using testing_util::RunQuillmark;
using testing_util::Shown;
using testing_util::TempDir;

// One line per registered command, in byte order of the names. The width of
// the name column is that of the longest name, "version".
const char* const kCommandLines[] = {
    "    export     Export quillmark data in a given format\n",
    "    parse      Parse source and display results\n",
    "    show       Show a quillmark resource\n",
    "    version    Prints the quillmark version\n",
};

// The command list as the dispatcher writes it, without the empty line that
// follows it.
std::string CommandList() {
  std::string text =
      "usage: quillmark [--version] [--help] <command> [<args>]\n"
      "\n"
      "Available commands are:\n";
  for (const char* line : kCommandLines) text += line;
  return text;
}

TEST(E2eCliTest, FrontEndTexts) {
  const std::string list = CommandList() + "\n";
  const std::string misplaced =
      "Invalid flags before the subcommand. If these flags are for\n"
      "the subcommand, please put them after the subcommand.\n\n" +
      list;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {{}, list},
      {{"-h"}, list},
      {{"-help"}, list},
      {{"--help"}, list},
      {{"nosuch"}, list},
      {{"-h", "nosuch"}, list},
      {{""}, list},
      {{"-v"}, "0.1\n"},
      {{"-version"}, "0.1\n"},
      {{"--version"}, "0.1\n"},
      {{"-x", "-v", "parse"}, "0.1\n"},
      {{"-v", "-h", "parse"}, "0.1\n"},
      {{"-x", "parse"}, misplaced},
      {{"-", "parse"}, misplaced},
      {{"--", "parse"}, misplaced},
      {{"-x", "version"}, misplaced},
      {{"-h", "version"}, "Prints the quillmark version\n"},
      {{"version"}, "0.1\n"},
      {{"version", "--help"}, "0.1\n"},
      {{"version", "by-user"}, "0.1\n"},
      {{"version", "-x", "", "-v"}, "0.1\n"},
      {{"", "version"}, "0.1\n"},
      {{"-v", "version"}, "0.1\n"},
  };
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const Case& c : kCases) {
    testing_util::RunResult r = RunQuillmark(dir.path(), c.args);
    const std::string shown = Shown(c.args);
    EXPECT_EQ(0, r.status) << shown;
    EXPECT_EQ("", r.out) << shown;
    EXPECT_EQ(c.err, r.err) << shown;
  }
}

TEST(E2eCliTest, EmptyArgumentVector) {
  // Not even the program's path: reads as no arguments at all.
  QUILLMARK_SKIP_ON_WINDOWS("the C library gives a program its name as its first argument");
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  testing_util::RunAs as;
  as.noArguments = true;
  const testing_util::RunResult r = testing_util::RunQuillmarkAs(dir.path(), {}, as);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(CommandList() + "\n", r.err);
}

}  // namespace
