// The plan of a walk, decided from the machine it runs on.

#include "search/walk_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "base/thread_policy.h"

namespace {

using quillmark::Machine;
using quillmark::PlanWalk;
using quillmark::WalkPlan;

TEST(WalkPlanTest, ThreadsAsked) {
  EXPECT_EQ(3, quillmark::ThreadsAsked(3, 16));
  EXPECT_EQ(16, quillmark::ThreadsAsked(0, 16));
  EXPECT_EQ(1, quillmark::ThreadsAsked(-2, 1));
  EXPECT_EQ(1, quillmark::ThreadsAsked(0, 0));
  EXPECT_EQ(4 * quillmark::kSharedBudget, quillmark::DescriptorsToCount(4));
}

TEST(WalkPlanTest, TableOfMachines) {
  struct Case {
    const char* what;
    Machine machine;
    WalkPlan want;
  };
  const Case kCases[] = {
      // One thread takes whatever its table has, learned as it goes.
      {"one thread", {1, false, 0}, {1, false, 0, 1}},
      {"one thread, whatever the probes said", {1, true, 3}, {1, false, 0, 1}},
      {"no threads asked", {0, false, 0}, {1, false, 0, 1}},
      // Tables of their own: all threads, each with all its table has,
      // and more of them while reads wait on the disk.
      {"own tables", {8, true, 0}, {8, true, 0, quillmark::kMostWalkThreads}},
      {"own tables, more than grow", {100, true, 0}, {100, true, 0, 100}},
      {"own tables, address space limited", {8, true, 0, true}, {8, true, 0, 8}},
      // A shared table: an equal part each, kLeastPerThread at least.
      {"shared, plenty free", {4, false, 32}, {4, false, 8, 4}},
      {"shared, free for all at three each", {4, false, 12}, {4, false, 3, 4}},
      {"shared, uneven part", {4, false, 14}, {4, false, 3, 4}},
      {"shared, fewer threads", {8, false, 9}, {3, false, 3, 3}},
      {"shared, two each would fit, three do not", {4, false, 8}, {2, false, 4, 2}},
      {"shared, room for one", {8, false, 5}, {1, false, 0, 1}},
      {"shared, room for one at three", {8, false, 3}, {1, false, 0, 1}},
      {"shared, one free", {8, false, 1}, {1, false, 0, 1}},
      {"shared, none free", {8, false, 0}, {1, false, 0, 1}},
  };
  for (const Case& c : kCases) {
    const WalkPlan got = PlanWalk(c.machine);
    EXPECT_EQ(c.want.threads, got.threads) << c.what;
    EXPECT_EQ(c.want.ownTables, got.ownTables) << c.what;
    EXPECT_EQ(c.want.budget, got.budget) << c.what;
    EXPECT_EQ(c.want.mostThreads, got.mostThreads) << c.what;
    EXPECT_EQ(got.threads == 1, got.alone()) << c.what;
  }
}

}  // namespace
