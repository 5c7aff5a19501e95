// The threads a walk adds while its reads wait on the disk: the maker
// makes no more than it may, and a walk that adds threads gives the same
// records as one thread, also where descriptors are few.

#include "search/walk_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "search/search.h"
#include "test_util.h"
#include "testing/child_search.h"
#include "testing/search_options.h"

namespace {

using testing_util::TempDir;

// Whether a thread can have a descriptor table of its own here: where it
// cannot (the portable build), no thread is ever added.
bool PrivateTablesHere() {
  bool own = false;
  std::thread probe([&] { own = quillmark::PrivateDescriptorTable(); });
  probe.join();
  return own;
}

TEST(WalkThreadsTest, MakerMakesWhatIsAskedUpToItsMost) {
  quillmark::ThreadRoom room;
  std::atomic<int> ran{0};
  quillmark::ThreadGrower grower(3, &room, [&] { ran.fetch_add(1); });
  quillmark::StartLine start;
  ASSERT_TRUE(grower.Start(start));
  start.AwaitAll();  // returns once the maker has its table
  for (int i = 0; i < 10; ++i) grower.Ask();
  const size_t want = PrivateTablesHere() ? 3 : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (grower.Made() < want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  grower.Stop();
  EXPECT_EQ(want, grower.Made());
  EXPECT_EQ(static_cast<int>(grower.Made()), ran.load()) << "each thread made ran, and was joined";
  grower.Ask();  // after the end: nothing
  EXPECT_EQ(want, grower.Made());
}

// A tree of many small directories, so that there are tasks to share.
std::vector<std::string> MakeWideTree(const TempDir& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int d = 0; d < 120; ++d) {
    for (int f = 0; f < 3; ++f) {
      // Appended piece by piece: g++ 12 takes a literal joined to a
      // temporary string for an overlapping copy.
      std::string note = "dev) note ";
      note += std::to_string(d);
      note += " 2016-05-13T18:54 2\n";
      std::string text = "x\n// ";
      text += testing_util::TodoLine(note);
      std::string path = "d";
      path += std::to_string(d % 7);
      path += "/s";
      path += std::to_string(d);
      path += "/f";
      path += std::to_string(f);
      path += ".c";
      files.emplace_back(path, text);
    }
  }
  testing_util::MakeTree(dir.path(), files);
  std::vector<std::string> got;
  quillmark::TodoList one;
  std::string err;
  EXPECT_TRUE(quillmark::search(&one, &err, testing_util::SearchOf(dir.path(), 1))) << err;
  for (const quillmark::Todo& t : one)
    got.push_back(std::string(t.File()) + " " + std::string(t.Message()));
  return got;
}

TEST(WalkThreadsTest, AddedThreadsGiveTheSameRecords) {
  TempDir dir;
  const std::vector<std::string> want = MakeWideTree(dir);
  ASSERT_EQ(360u, want.size());
  for (int threads : {2, 4}) {
    quillmark::SearchOptions options = testing_util::SearchOf(dir.path(), threads);
    options.taskWaited = [] { return true; };
    std::mutex mutex;
    std::set<std::thread::id> seen;
    options.beforeOpen = [&](const std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.insert(std::this_thread::get_id());
      // Slow enough that the tasks left wait for the threads added.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    quillmark::TodoList list;
    std::string err;
    ASSERT_TRUE(quillmark::search(&list, &err, options)) << err;
    std::vector<std::string> got;
    for (const quillmark::Todo& t : list)
      got.push_back(std::string(t.File()) + " " + std::string(t.Message()));
    EXPECT_EQ(want, got) << threads << " threads";
    if (PrivateTablesHere()) {
      EXPECT_GT(seen.size(), static_cast<size_t>(threads)) << "threads were added";
    } else {
      EXPECT_LE(seen.size(), static_cast<size_t>(threads))
          << "no thread is added to a shared table";
    }
  }
}

// Each added thread's table is a copy of its maker's, which holds none of
// the walk's descriptors: with 16 in all, the walk still succeeds.
TEST(WalkThreadsTest, AddedThreadsFitFewDescriptors) {
  TempDir dir;
  const std::vector<std::string> want = MakeWideTree(dir);
  quillmark::SearchOptions options = testing_util::SearchOf(dir.path(), 4);
  options.taskWaited = [] { return true; };
  const testing_util::ChildSearch got = testing_util::SearchInChild(options, 60, 16);
  ASSERT_TRUE(got.finished);
  ASSERT_TRUE(got.ok) << got.err;
  ASSERT_EQ(want.size(), got.files.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].substr(0, want[i].find(' ')), got.files[i]) << i;
  }
}

}  // namespace
