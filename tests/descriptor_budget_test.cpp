// The descriptors a thread of the walk holds count themselves in its
// budget, and a walk with only a few descriptors free gives what a walk
// with plenty gives, or fails as too many open files where it cannot hold
// at once what one step of it needs.

#include "search/descriptor_budget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "os/os.h"
#include "os/regular_open.h"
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

#if defined(QUILLMARK_PORTABLE_LAYER)
constexpr bool kListsThroughADuplicate = true;
#else
constexpr bool kListsThroughADuplicate = false;
#endif

// True where the system opens a way down below a directory in one call.
bool OpensAWayDownInOneCall(const TempDir& dir) {
  FileHandle top, below;
  if (quillmark::OpenDirectoryPath(dir.path(), &top)) return false;
  const quillmark::SysError err = quillmark::OpenDirectoryBelow(top, "P/a", &below);
  return err.kind != quillmark::SysError::Kind::kUnsupported;
}

// A walk on a few descriptors. No task holds more than two at once, a
// directory and a file or directory in it, where a way down opens in one
// call: the walk closes the others and opens again those it needs later,
// down a deep part of the tree, so that two are enough at any depth.
// Where a way down is opened one name at a time (the portable build, or
// Linux where openat2 is missing or refused, as under qemu-user), the
// directory it starts from, the one on the way and the next are open at
// once: three are needed, and with two the first directory opened again
// that way fails. The portable layer also lists a directory through a
// duplicate, so with one descriptor free it cannot list the root. There the threads share one table, each with its part,
// and which thread holds what when decides the outcome: one thread only.
// Where a file is opened through a bare path of it (Linux before 7.2), the
// path and the file are open at once beside their directory: three again,
// and with two the first file fails.
TEST(DescriptorBudgetTest, AWalkNeedsTwoOrThreeDescriptorsAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
  // Their runtime opens descriptors of its own for its checks, which fail
  // in a full table.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  TempDir dir;
  const std::string note = testing_util::TodoLine("dev) x 2016-05-13T18:54 2\n");
  std::string deep = "P/a";
  std::string first;  // the first file in walk order, the deepest
  for (int level = 0; level < 12; ++level) {
    first = deep + "/y/f";
    testing_util::WriteFile(dir / first, note);
    deep += "/x";
  }
  testing_util::MakeTree(dir.path(), {{"P/b/f", note}, {"Q/R/S/f", note}, {"f", note}});
  const bool oneCall = OpensAWayDownInOneCall(dir);
  // The failure with `free` descriptors, or "" where they are enough.
  auto failure = [oneCall, &first](int free) -> std::string {
    if (free == 1) {
      // Where a listing needs no descriptor of its own, the root is listed
      // and the first path opened beside it fails.
      return kListsThroughADuplicate ? "read .: too many open files"
                                     : "open P: too many open files";
    }
    if (free != 2) return "";
    // A file opened through a bare path of it fails first, in the deepest
    // directory; else a directory opened again one name at a time.
    if (quillmark::RegularFileOpenDescriptors() > 1) return "open " + first + ": too many open files";
    return oneCall ? "" : "open P/a: too many open files";
  };
  // Each way of opening a file the system has, the best last.
  std::vector<quillmark::RegularOpenForm> forms;
  for (auto form :
       {quillmark::RegularOpenForm::kPathHandle, quillmark::RegularOpenForm::kRegularFlag}) {
    const quillmark::RegularOpenForm taken = quillmark::UseRegularOpenForm(form);
    if (forms.empty() || forms.back() != taken) forms.push_back(taken);
  }
  for (quillmark::RegularOpenForm form : forms) {
    quillmark::UseRegularOpenForm(form);
    for (int threads : oneCall ? std::vector<int>{1, 4} : std::vector<int>{1}) {
      const quillmark::SearchOptions options = testing_util::SearchOf(dir.path(), threads);
      const testing_util::ChildSearch plenty = testing_util::SearchInChild(options, 20);
      ASSERT_TRUE(plenty.finished && plenty.ok) << plenty.err;
      ASSERT_EQ(15u, plenty.files.size());
      for (int free = 1; free <= 8; ++free) {
        const testing_util::ChildSearch got = testing_util::SearchInChild(options, 20, 0, free);
        const std::string what = std::to_string(free) + " free, " + std::to_string(threads) +
                                 " threads, form " + std::to_string(static_cast<int>(form));
        ASSERT_TRUE(got.finished) << what;
        ASSERT_EQ(0, got.status) << what;
        const std::string want = failure(free);
        EXPECT_EQ(want.empty(), got.ok) << what << ": " << got.err;
        EXPECT_EQ(want, got.err) << what;
        if (want.empty()) {
          EXPECT_EQ(plenty.files, got.files) << what;
        }
      }
    }
  }
}

// A huge directory's files are scanned by every thread while it is still
// listed, each opening it again: with 16 descriptors in all the walk still
// gives what one thread gives.
TEST(DescriptorBudgetTest, AHugeDirectoryScannedWhileListedFitsSixteenDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  TempDir dir;
  const std::string note = testing_util::TodoLine("dev) x 2016-05-13T18:54 2\n");
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 900; ++i) {
    std::string name = "big/f";
    name += std::to_string(i);
    files.emplace_back(name, note);
  }
  files.emplace_back("big/d5/inner/g", note);
  files.emplace_back("big/f7.d/g", note);
  testing_util::MakeTree(dir.path(), files);
  const testing_util::ChildSearch one =
      testing_util::SearchInChild(testing_util::SearchOf(dir.path(), 1), 60);
  ASSERT_TRUE(one.finished && one.ok) << one.err;
  ASSERT_EQ(files.size(), one.files.size());
  quillmark::SearchOptions options = testing_util::SearchOf(dir.path(), 4);
  options.earlyFrom = 0;
  const testing_util::ChildSearch got = testing_util::SearchInChild(options, 60, 16);
  ASSERT_TRUE(got.finished);
  ASSERT_TRUE(got.ok) << got.err;
  EXPECT_EQ(one.files, got.files);
}

}  // namespace
