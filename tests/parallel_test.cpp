#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/parallel_sort.h"
#include "base/thread_policy.h"
#include "base/threads.h"

namespace {

// Where each piece of parallel work gets its threads: never none, never
// more than asked or than the cores, and a thread only for a share that
// pays for it.
TEST(ParallelTest, ThreadPolicyGivesEachShareItsThread) {
  using quillmark::kParallelItems;
  using quillmark::ThreadsFor;
  const size_t cores = static_cast<size_t>(quillmark::CoreCount());
  ASSERT_GE(cores, 1u);
  ASSERT_LE(cores, static_cast<size_t>(quillmark::kMaxWorkers));
  struct Case {
    size_t items, perThread, most, want;
  };
  const Case kCases[] = {
      {0, kParallelItems, 8, 1},
      {kParallelItems - 1, kParallelItems, 8, 1},
      {kParallelItems, kParallelItems, 8, 1},
      {2 * kParallelItems - 1, kParallelItems, 8, 1},
      {2 * kParallelItems, kParallelItems, 8, 2},
      {100 * kParallelItems, kParallelItems, 8, 8},
      {100 * kParallelItems, kParallelItems, 0, 1},
      {5, 0, 3, 3},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.want, ThreadsFor(c.items, c.perThread, c.most)) << c.items << "/" << c.perThread;
  }
  EXPECT_EQ(std::min<size_t>(cores, 3), ThreadsFor(3 * kParallelItems));
  EXPECT_EQ(cores, ThreadsFor(SIZE_MAX));
  EXPECT_EQ(1u, quillmark::AllThreadsFor(kParallelItems - 1, 8));
  EXPECT_EQ(8u, quillmark::AllThreadsFor(kParallelItems, 8));
  EXPECT_EQ(1u, quillmark::AllThreadsFor(kParallelItems, 0));
}

TEST(ParallelTest, ThreadGroupRunsEachTaskOnceOnAThreadOfItsOwn) {
  // Twice over one group: JoinAll leaves it ready for more. Each task's
  // thread is not the caller's, and every task has returned, its writes
  // seen, once JoinAll returns.
  quillmark::ThreadGroup group;
  for (int round = 0; round < 2; ++round) {
    constexpr size_t kTasks = 24;
    std::vector<int> ran(kTasks, 0);
    std::vector<std::thread::id> ids(kTasks);
    size_t started = 0;
    for (size_t i = 0; i < kTasks; ++i) {
      if (!group.Start([&ran, &ids, i] {
            ids[i] = std::this_thread::get_id();
            ++ran[i];
          })) {
        break;
      }
      ++started;
    }
    group.JoinAll();
    ASSERT_GT(started, 0u) << "no thread could be made";
    for (size_t i = 0; i < started; ++i) {
      EXPECT_EQ(1, ran[i]) << round << " " << i;
      EXPECT_NE(std::this_thread::get_id(), ids[i]) << round << " " << i;
    }
    for (size_t i = started; i < kTasks; ++i) EXPECT_EQ(0, ran[i]) << "not started, not run";
  }
}

TEST(ParallelTest, ForCoversEveryIndexOnce) {
  for (size_t n : {0, 1, 7, 1000}) {
    for (size_t pieces : {1, 3, 16}) {
      std::vector<std::atomic<int>> seen(n);
      // Pieces may run at the same time, so the counters are atomic. With n = 1 and 16 pieces a
      // single index must still be counted exactly once.
      quillmark::ParallelFor(n, pieces, [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) ++seen[i];
      });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(1, seen[i]) << n << " " << pieces << " " << i;
    }
  }
}

TEST(ParallelTest, StableSortMatchesStdStableSort) {
  // Few distinct keys, so stability shows: the second member records the
  // original position.
  std::mt19937 rng(5);
  for (size_t n : {size_t{10}, size_t{100000}, size_t{262145}}) {
    std::vector<std::pair<int, size_t>> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = {static_cast<int>(rng() % 50), i};
    auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::vector<std::pair<int, size_t>> want = v;
    std::stable_sort(want.begin(), want.end(), less);
    for (size_t threads : {1, 2, 3, 5, 8}) {
      std::vector<std::pair<int, size_t>> got = v;
      quillmark::ParallelStableSort(got, less, threads);
      // Pair equality compares the recorded position too, which `less` ignores, so swapped equal
      // keys fail here.
      ASSERT_EQ(want, got) << n << " " << threads;
    }
  }
}

TEST(ParallelTest, IsSortedFindsAnyInversion) {
  // One step down anywhere, at the bounds between pieces above all, or
  // equal neighbours, which are in order.
  const size_t n = 4 * 65536 + 3;
  std::vector<int> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = static_cast<int>(i / 2);
  auto less = [](int a, int b) { return a < b; };
  for (size_t threads : {1, 2, 3, 4, 8}) {
    EXPECT_TRUE(quillmark::ParallelIsSorted(sorted, less, threads)) << threads;
    for (size_t bound = 1; bound < threads; ++bound) {
      for (size_t at : {n * bound / threads - 1, n * bound / threads, n * bound / threads + 1}) {
        std::vector<int> v = sorted;
        // -1 is below every value, so the inversion lies between at - 1 and at. Position 0 would
        // leave the vector sorted and must not be used.
        v[at] = -1;
        EXPECT_FALSE(quillmark::ParallelIsSorted(v, less, threads)) << threads << " " << at;
      }
    }
    for (size_t at : {size_t{1}, n - 1}) {
      std::vector<int> v = sorted;
      v[at] = -1;
      EXPECT_FALSE(quillmark::ParallelIsSorted(v, less, threads)) << threads << " " << at;
    }
  }
  EXPECT_TRUE(quillmark::ParallelIsSorted(std::vector<int>{}, less, 4));
}

TEST(ParallelTest, RunOnWorkersRunsEachCallOnce) {
  // More calls than workers, calls that start calls of their own (which
  // find the workers busy), and two callers at once: every call runs once,
  // call 0 on the caller's thread, and all have returned when it returns.
  auto run = [](size_t count, bool nest) {
    std::vector<std::atomic<int>> ran(count);
    std::atomic<int> inner{0};
    const std::thread::id caller = std::this_thread::get_id();
    bool zeroOnCaller = false;
    quillmark::RunOnWorkers(count, [&](size_t i) {
      if (i == 0) zeroOnCaller = std::this_thread::get_id() == caller;
      if (nest) quillmark::RunOnWorkers(3, [&](size_t) { ++inner; });
      ++ran[i];
    });
    EXPECT_EQ(count > 0, zeroOnCaller) << count;
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(1, ran[i]) << count << " " << i;
    EXPECT_EQ(nest ? 3 * static_cast<int>(count) : 0, inner.load()) << count;
  };
  for (int round = 0; round < 50; ++round) {
    for (size_t count : {0, 1, 2, 5, 40}) run(count, false);
  }
  run(7, true);
  std::thread other([&] {
    for (int round = 0; round < 50; ++round) run(9, false);
  });
  for (int round = 0; round < 50; ++round) run(9, false);
  other.join();
}

// Rows that are their index in decimal and a line end, formatted and
// written by ParallelRows; `slow` makes some chunks slow to format and
// some writes slow, so that the ring fills and drains.
std::string RowsOut(size_t n, bool slow, std::thread::id* writer) {
  auto text = [](size_t i) { return std::to_string(i) + "\n"; };
  auto room = [&](size_t begin, size_t end) {
    size_t bytes = 0;
    for (size_t i = begin; i < end; ++i) bytes += text(i).size();
    return bytes;
  };
  auto nap = [slow](size_t i, size_t every) {
    if (slow && i % every == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
  };
  std::string out;
  quillmark::ParallelRows(
      n, quillmark::MostChunkRoom(n, room),
      [&](size_t begin, size_t end, char* at) {
        nap(begin, 7 * quillmark::RowsPerChunk(n));
        for (size_t i = begin; i < end; ++i) {
          const std::string row = text(i);
          at = std::copy(row.begin(), row.end(), at);
        }
        return at;
      },
      [&](std::string_view rows) {
        nap(out.size(), 5);
        out.append(rows);
        *writer = std::this_thread::get_id();
      });
  return out;
}

TEST(ParallelTest, RowsComeOutInOrderOnTheCallersThread) {
  // Lists too small for threads, one chunk and more, and lists that fill
  // the ring of all threads several times, with a last chunk cut short.
  const size_t kMany = 40 * quillmark::kParallelItems + 123;
  for (size_t n : {size_t{0}, size_t{1}, size_t{700}, quillmark::kParallelItems, kMany}) {
    for (bool slow : {false, true}) {
      std::string want;
      for (size_t i = 0; i < n; ++i) want += std::to_string(i) + "\n";
      std::thread::id writer = std::this_thread::get_id();
      const std::string got = RowsOut(n, slow, &writer);
      ASSERT_EQ(want.size(), got.size()) << n << " " << slow;
      EXPECT_TRUE(want == got) << n << " " << slow;
      EXPECT_EQ(std::this_thread::get_id(), writer) << n << " " << slow;
    }
  }
}

TEST(ParallelTest, MostChunkRoomIsTheLargestChunksRoom) {
  // Chunk c's room is its number of rows times (c % 11 + 1): the largest
  // lies inside, not at either end.
  for (size_t n : {size_t{1}, size_t{5000}, 20 * quillmark::kParallelItems + 3}) {
    const size_t rows = quillmark::RowsPerChunk(n);
    ASSERT_GT(rows, 0u);
    auto room = [rows](size_t begin, size_t end) {
      return (end - begin) * (begin / rows % 11 + 1);
    };
    size_t want = 0;
    for (size_t begin = 0; begin < n; begin += rows) {
      want = std::max(want, room(begin, std::min(n, begin + rows)));
    }
    EXPECT_EQ(want, quillmark::MostChunkRoom(n, room)) << n;
  }
}

}  // namespace
