#include <gtest/gtest.h>

#include "cli/flags.h"

namespace {

TEST(FlagsTest, HelpFlagTable) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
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
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(c.want, cli::HasFlag("help", c.args)) << shown;
  }
  EXPECT_TRUE(cli::HasFlag("--help", {"-help"}));
}

}  // namespace
