// The descriptors a thread of the walk holds count themselves in its
// budget, and a walk with only a few descriptors free gives what a walk
// with plenty gives, or fails as too many open files where even a
// directory and a file in it cannot be open at once.

#include "search/descriptor_budget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "os/os.h"
#include "test_util.h"
#include "testing/child_search.h"
#include "testing/search_options.h"

namespace {

using quillmark::Descriptor;
using quillmark::DescriptorBudget;
using quillmark::FileHandle;
using testing_util::TempDir;

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(DescriptorBudgetTest, RoomsAreHeldUntilTheyGo) {
  DescriptorBudget budget(2);
  EXPECT_TRUE(budget.Fits(2));
  DescriptorBudget::Room a = budget.Take();
  {
    DescriptorBudget::Room b = budget.Take();
    EXPECT_EQ(2u, budget.InUse());
    EXPECT_FALSE(budget.Fits(1));
    // A moved room is held once, by where it went.
    DescriptorBudget::Room c = std::move(b);
    EXPECT_EQ(2u, budget.InUse());
    // Assigning over a room gives the old one back.
    c = std::move(a);
    EXPECT_EQ(1u, budget.InUse());
  }
  EXPECT_EQ(0u, budget.InUse());
  EXPECT_TRUE(budget.Fits(2));
  EXPECT_FALSE(budget.Fits(3));
}

TEST(DescriptorBudgetTest, AFullTableTeachesTheLimit) {
  DescriptorBudget unbounded(0);
  EXPECT_EQ(SIZE_MAX, unbounded.Limit());
  std::vector<DescriptorBudget::Room> held;
  for (int i = 0; i < 5; ++i) held.push_back(unbounded.Take());
  // The fifth room was taken for the open that failed: four fit.
  unbounded.TableFull();
  EXPECT_EQ(4u, unbounded.Limit());
  EXPECT_FALSE(unbounded.Fits(1));
  held.pop_back();
  EXPECT_TRUE(unbounded.Fits(0));
  EXPECT_FALSE(unbounded.Fits(1));
  // A limit is only ever lowered.
  for (int i = 0; i < 3; ++i) held.push_back(unbounded.Take());
  unbounded.TableFull();
  EXPECT_EQ(4u, unbounded.Limit());
}

TEST(DescriptorBudgetTest, ADescriptorClosesItsHandleAndGivesBackItsRoom) {
  DescriptorBudget budget(0);
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    Descriptor d(budget.Take(), FileHandle(fd));
    EXPECT_EQ(fd, d.handle().Descriptor());
    Descriptor moved;
    moved = std::move(d);
    EXPECT_FALSE(d.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_EQ(1u, budget.InUse());
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(0u, budget.InUse());
}

// A walk on a few descriptors. No task holds more than two at once, a
// directory and a file or directory in it; the walk closes the others and
// opens again those it needs later, down a deep part of the tree, so that
// two are enough at any depth. The portable build lists a directory
// through a duplicate, a third for the listing's duration: it closes
// another directory for it.
TEST(DescriptorBudgetTest, AWalkNeedsTwoDescriptorsAtOnce) {
  TempDir dir;
  const std::string note = testing_util::TodoLine("dev) x 2016-05-13T18:54 2\n");
  std::string deep = "P/a";
  for (int level = 0; level < 12; ++level) {
    testing_util::WriteFile(dir / (deep + "/y/f"), note);
    deep += "/x";
  }
  testing_util::MakeTree(dir.path(), {{"P/b/f", note}, {"Q/R/S/f", note}, {"f", note}});
  for (int threads : {1, 4}) {
    const quillmark::SearchOptions options = testing_util::SearchOf(dir.path(), threads);
    const testing_util::ChildSearch plenty = testing_util::SearchInChild(options, 20);
    ASSERT_TRUE(plenty.finished && plenty.ok) << plenty.err;
    ASSERT_EQ(15u, plenty.files.size());
    for (int free = 1; free <= 8; ++free) {
      const testing_util::ChildSearch got = testing_util::SearchInChild(options, 20, 0, free);
      const std::string what =
          std::to_string(free) + " free, " + std::to_string(threads) + " threads";
      ASSERT_TRUE(got.finished) << what;
      ASSERT_EQ(0, got.status) << what;
      if (free < 2) {
        // The first path in walk order that must be opened beside its
        // directory.
        EXPECT_FALSE(got.ok) << what;
        EXPECT_EQ("open P: too many open files", got.err) << what;
      } else {
        EXPECT_TRUE(got.ok) << what << ": " << got.err;
        EXPECT_EQ(plenty.files, got.files) << what;
      }
    }
  }
}

}  // namespace
