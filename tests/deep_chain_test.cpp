// A chain of directories, each holding only the next, with an annotation
// every thousand levels: a walk with one directory at a time to take. Each
// directory taken by a thread that does not have its parent open is opened
// again from afar, so more threads must not take more than a few of them
// from each other; the outcome is the same on any number of threads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "os/os.h"
#include "search/dir_cache.h"
#include "search/search.h"
#include "test_util.h"
#include "testing/search_options.h"

namespace {

using testing_util::TempDir;
using testing_util::TodoLine;

constexpr int kLevels = 3000;
constexpr int kNoteEvery = 1000;

// Makes the chain d/d/.../d below `root`, one directory a level, with a
// file holding one annotation every kNoteEvery levels. Its paths are
// longer than the system takes in one call, so it is made relative to the
// level above.
bool MakeChain(const std::string& root) {
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; at >= 0 && level <= kLevels; ++level) {
    const int next = mkdirat(at, "d", 0755) == 0 ? openat(at, "d", O_RDONLY | O_DIRECTORY) : -1;
    close(at);
    at = next;
    if (at >= 0 && level % kNoteEvery == 0) {
      const int file = openat(at, "f.c", O_WRONLY | O_CREAT | O_EXCL, 0644);
      const std::string text =
          "// " + TodoLine("dev) level " + std::to_string(level) + " 2016-05-13T18:54 2") + "\n";
      const bool written =
          file >= 0 && write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (file >= 0) close(file);
      if (!written) {
        close(at);
        return false;
      }
    }
  }
  if (at < 0) return false;
  close(at);
  return true;
}

// The records of a search, one line each, or its error.
std::string Outcome(const quillmark::SearchOptions& options) {
  quillmark::TodoList found;
  std::string err;
  if (!quillmark::search(&found, &err, options)) return "error: " + err;
  std::string text;
  for (const quillmark::Todo& t : found) {
    text += std::string(t.File()) + "|" + std::string(t.Message()) + "\n";
  }
  return text;
}

// The calls that open, from the root path, the way down to where the
// chain is left to another thread, at each level that holds a file: where
// a call opens a way down of up to a KiB, one for the root and one for
// each piece; else one for the root and one for each name.
uint64_t WaysFromTheRoot(const std::string& root) {
  quillmark::FileHandle top, below;
  if (quillmark::OpenDirectoryPath(root, &top)) return 0;
  const bool oneCall = !quillmark::OpenDirectoryBelow(top, "d", &below);
  uint64_t calls = 0;
  for (int level = kNoteEvery; level < kLevels; level += kNoteEvery) {
    const uint64_t bytes = 2 * static_cast<uint64_t>(level) - 1;  // "d/d/.../d"
    calls += 1 + (oneCall ? (bytes + 1023) / 1024 : static_cast<uint64_t>(level));
  }
  return calls;
}

// One thread walks the chain without opening any directory twice. More
// threads wait until a level holds a file beside the next directory, and
// one of them takes one of the two; all the rest of the chain is walked by
// the thread that has the directory above open. So they open no more than
// a way down from the root at each such level; before, a thread woken for
// each level took over now and then and opened its way from afar.
TEST(DeepChainTest, MoreThreadsOpenFewDirectoriesAgain) {
  TempDir dir;
  ASSERT_TRUE(MakeChain(dir.path()));
  const uint64_t most = WaysFromTheRoot(dir.path());
  ASSERT_GT(most, 0u);
  uint64_t before = quillmark::DirCache::ReopenCalls();
  const std::string want = Outcome(testing_util::SearchOf(dir.path(), 1));
  EXPECT_EQ(0u, quillmark::DirCache::ReopenCalls() - before);
  ASSERT_EQ(kLevels / kNoteEvery, std::count(want.begin(), want.end(), '\n')) << want;
  for (int threads : {2, 4, 8}) {
    before = quillmark::DirCache::ReopenCalls();
    EXPECT_EQ(want, Outcome(testing_util::SearchOf(dir.path(), threads))) << threads << " threads";
    EXPECT_LE(quillmark::DirCache::ReopenCalls() - before, most) << threads << " threads";
  }
}

}  // namespace
