// The system layer's calls whose contract the walk's safety rests on: a
// thread's own descriptor table, and opening a way down without links.

#include "os/os.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "test_util.h"

namespace {

using testing_util::TempDir;

TEST(OsTest, PrivateDescriptorTableSplitsTheTable) {
  // Where the thread gets a table of its own, what it opens is not open
  // in the thread it split from, and the other way round.
  bool own = false;
  int theirs = -1;   // opened on the thread
  int mine = -1;     // opened here once the thread has its table
  int seenMine = 0;  // fcntl of `mine` on the thread
  int step = 0;      // 1: the thread has opened `theirs`; 2: `mine` is open
  std::mutex mutex;
  std::condition_variable changed;
  auto next = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++step;
    changed.notify_all();
  };
  auto await = [&](int want) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return step >= want; });
  };
  std::thread thread([&] {
    own = quillmark::PrivateDescriptorTable();
    theirs = open("/dev/null", O_RDONLY | O_CLOEXEC);
    next();
    await(2);
    if (mine >= 0) seenMine = fcntl(mine, F_GETFD);
    if (theirs >= 0) close(theirs);
  });
  await(1);
  const bool openHere = theirs >= 0 && fcntl(theirs, F_GETFD) != -1;
  // Above `theirs`, so that the number is free in both tables.
  const int any = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (any >= 0) mine = fcntl(any, F_DUPFD_CLOEXEC, theirs + 1);
  if (any >= 0) close(any);
  next();
  thread.join();
  if (mine >= 0) close(mine);
  ASSERT_GE(theirs, 0);
  ASSERT_GE(mine, 0);
  if (!own) GTEST_SKIP() << "no descriptor table of its own for a thread here";
  EXPECT_FALSE(openHere);
  EXPECT_EQ(-1, seenMine);
}

TEST(OsTest, OpenDirectoryBelowFollowsNoLink) {
  TempDir dir;
  testing_util::WriteFile(dir / "a/b/c/f", "");
  ASSERT_EQ(0, symlink("a", (dir / "link").c_str()));
  ASSERT_EQ(0, symlink("b", (dir / "a/link").c_str()));
  ASSERT_EQ(0, symlink("c", (dir / "a/b/last").c_str()));
  quillmark::FileHandle top;
  ASSERT_FALSE(quillmark::OpenDirectoryPath(dir.path(), &top));
  quillmark::FileHandle below;
  const quillmark::SysError err = quillmark::OpenDirectoryBelow(top, "a/b/c", &below);
  if (err.kind == quillmark::SysError::Kind::kUnsupported) GTEST_SKIP() << "no such call here";
  ASSERT_FALSE(err) << quillmark::ErrorText(err);
  struct stat got, want;
  ASSERT_EQ(0, fstat(below.Descriptor(), &got));
  ASSERT_EQ(0, stat((dir / "a/b/c").c_str(), &want));
  EXPECT_EQ(want.st_ino, got.st_ino);
  for (const char* path : {"link/b", "a/link/c", "a/b/last", "a/b/c/f", "a/none"}) {
    quillmark::FileHandle none;
    EXPECT_TRUE(quillmark::OpenDirectoryBelow(top, path, &none)) << path;
    EXPECT_FALSE(none.IsOpen()) << path;
  }
}

}  // namespace
