// The scheduler alone: random graphs of tasks that make tasks, on several
// numbers of threads, pushed for others or with the first kept for the
// thread that made it. Every task runs exactly once, the end is seen by
// every thread once the last task is done, and nothing hangs; a kept task
// stays with its thread.

#include "base/work_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using quillmark::WorkScheduler;

// A task of a generated graph: its id, and the ids of the tasks it makes.
struct GraphTask {
  uint32_t id = 0;
};

// A random forest of tasks: children[i] are the tasks task i makes; tasks
// 0 to roots - 1 are pushed before the threads start.
struct Graph {
  std::vector<std::vector<uint32_t>> children;
  uint32_t roots = 0;
};

Graph MakeGraph(uint32_t seed, uint32_t size) {
  std::mt19937 rng(seed);
  Graph graph;
  graph.roots = 1 + rng() % 3;
  graph.children.resize(size);
  // Each task after the roots is made by an earlier one; some make many,
  // most make few.
  for (uint32_t i = graph.roots; i < size; ++i) {
    const uint32_t wide = rng() % 4 == 0 ? i : std::min<uint32_t>(i, 8);
    graph.children[i - 1 - rng() % wide].push_back(i);
  }
  return graph;
}

TEST(WorkSchedulerTest, EveryTaskRunsOnceAndTheEndIsSeen) {
  for (uint32_t seed = 0; seed < 40; ++seed) {
    for (size_t threads : {1, 2, 3, 8}) {
      const Graph graph = MakeGraph(seed, 1 + seed * 97 % 2000);
      const size_t n = graph.children.size();
      std::vector<std::atomic<int>> runs(n);
      std::atomic<size_t> idleSeen{0};
      WorkScheduler<GraphTask> tasks(threads);
      const auto taker =
          seed % 2 ? WorkScheduler<GraphTask>::kTakesFirst : WorkScheduler<GraphTask>::kOthers;
      std::vector<GraphTask> first;
      for (uint32_t r = 0; r < graph.roots && r < n; ++r) first.push_back({r});
      tasks.Push(0, first);
      auto work = [&](size_t me) {
        std::mt19937 slow(static_cast<uint32_t>(seed * 31 + me));
        for (GraphTask task; tasks.Next(me, &task); tasks.Done()) {
          runs[task.id].fetch_add(1);
          if (tasks.AnyIdle()) idleSeen.fetch_add(1);
          // Now and then a task takes a while, so that others wait.
          if (slow() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          std::vector<GraphTask> made;
          for (uint32_t child : graph.children[task.id]) made.push_back({child});
          tasks.Push(me, made, taker);
        }
      };
      std::vector<std::thread> pool;
      for (size_t me = 1; me < threads; ++me) pool.emplace_back(work, me);
      work(0);
      for (std::thread& t : pool) t.join();
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(1, runs[i].load()) << "task " << i << ", seed " << seed << ", " << threads;
      }
      if (threads == 1) {
        EXPECT_EQ(0u, idleSeen.load()) << "a thread alone is never idle";
      }
    }
  }
}

// A chain, each task making the next and keeping it: however many threads
// wait, the chain stays on the thread that took its first task, and the
// others are woken only at its end.
TEST(WorkSchedulerTest, AKeptTaskStaysWithItsThread) {
  constexpr uint32_t kLength = 3000;
  for (size_t threads : {2, 4, 8}) {
    WorkScheduler<GraphTask> tasks(threads);
    std::vector<GraphTask> first = {{0}};
    tasks.Push(0, first);
    std::vector<size_t> ranOn(kLength + kLength / 1000);
    auto work = [&](size_t me) {
      for (GraphTask task; tasks.Next(me, &task); tasks.Done()) {
        ranOn[task.id] = me;
        std::vector<GraphTask> made;
        if (task.id + 1 < kLength) made.push_back({task.id + 1});
        // Now and then the next one is made for anyone, beside a kept one.
        if (task.id % 1000 == 999) made.push_back({kLength + task.id / 1000});
        tasks.Push(me, made, WorkScheduler<GraphTask>::kTakesFirst);
      }
    };
    std::vector<std::thread> pool;
    for (size_t me = 1; me < threads; ++me) pool.emplace_back(work, me);
    work(0);
    for (std::thread& t : pool) t.join();
    for (uint32_t id = 1; id < kLength; ++id) {
      ASSERT_EQ(ranOn[0], ranOn[id]) << "task " << id << ", " << threads << " threads";
    }
  }
}

TEST(WorkSchedulerTest, OwnNewestFirstElseOldestOfAnother) {
  WorkScheduler<GraphTask> tasks(2);
  std::vector<GraphTask> made = {{1}, {2}, {3}};
  tasks.Push(0, made);
  // The first of a push is taken next by its thread, the last by others.
  GraphTask got;
  ASSERT_TRUE(tasks.Next(1, &got));
  EXPECT_EQ(3u, got.id);
  tasks.Done();
  ASSERT_TRUE(tasks.Next(0, &got));
  EXPECT_EQ(1u, got.id);
  std::vector<GraphTask> more = {{4}};
  tasks.Push(0, more);
  tasks.Done();
  ASSERT_TRUE(tasks.Next(0, &got));
  EXPECT_EQ(4u, got.id);
  tasks.Done();
  ASSERT_TRUE(tasks.Next(0, &got));
  EXPECT_EQ(2u, got.id);
  tasks.Done();
  // Nothing queued or running: the end, at once, on any thread.
  EXPECT_FALSE(tasks.Next(0, &got));
  EXPECT_FALSE(tasks.Next(1, &got));
}

TEST(WorkSchedulerTest, ThreadsThatLeaveHandTheirTasksToTheOthers) {
  for (uint32_t seed = 0; seed < 20; ++seed) {
    // The odd threads leave with the first task they take; the others run
    // it and everything else, and see the end, though no leaver calls
    // Done for its task.
    const Graph graph = MakeGraph(seed, 1 + seed * 131 % 1500);
    const size_t n = graph.children.size();
    std::vector<std::atomic<int>> runs(n);
    WorkScheduler<GraphTask> tasks(6);
    std::vector<GraphTask> first;
    for (uint32_t r = 0; r < graph.roots && r < n; ++r) first.push_back({r});
    tasks.Push(0, first);
    std::atomic<int> left{0};
    auto work = [&](size_t me) {
      for (GraphTask task; tasks.Next(me, &task); tasks.Done()) {
        if (me % 2 == 1) {
          left.fetch_add(1);
          tasks.Leave(me, task);
          return;
        }
        runs[task.id].fetch_add(1);
        std::vector<GraphTask> made;
        for (uint32_t child : graph.children[task.id]) made.push_back({child});
        tasks.Push(me, made);
      }
    };
    std::vector<std::thread> pool;
    for (size_t me = 1; me < 6; ++me) pool.emplace_back(work, me);
    work(0);
    for (std::thread& t : pool) t.join();
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(1, runs[i].load()) << "task " << i << ", seed " << seed;
    EXPECT_LE(left.load(), 3);
  }
}

// Threads that join while the work runs: each takes a number of its own,
// up to the most the scheduler was made for, and shares the work with the
// others; one that joins after the end finds nothing. Every task still
// runs once.
TEST(WorkSchedulerTest, ThreadsThatJoinShareTheWork) {
  for (uint32_t seed = 0; seed < 20; ++seed) {
    const Graph graph = MakeGraph(seed, 200 + seed * 211 % 3000);
    const size_t n = graph.children.size();
    constexpr size_t kMost = 7;
    std::vector<std::atomic<int>> runs(n);
    std::vector<std::atomic<int>> ranBy(kMost);
    WorkScheduler<GraphTask> tasks(2, kMost);
    std::vector<GraphTask> first;
    for (uint32_t r = 0; r < graph.roots && r < n; ++r) first.push_back({r});
    tasks.Push(0, first);
    std::vector<std::thread> joined;
    std::mutex joining;
    std::function<void(size_t)> work = [&](size_t me) {
      for (GraphTask task; tasks.Next(me, &task); tasks.Done()) {
        runs[task.id].fetch_add(1);
        ranBy[me].fetch_add(1);
        // Every tenth task adds a thread, as long as there is room.
        if (task.id % 10 == 5) {
          std::lock_guard<std::mutex> lock(joining);
          const size_t added = tasks.Join();
          if (added < tasks.MostThreads()) joined.emplace_back(work, added);
        }
        if (task.id % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::vector<GraphTask> made;
        for (uint32_t child : graph.children[task.id]) made.push_back({child});
        tasks.Push(me, made, WorkScheduler<GraphTask>::kTakesFirst);
      }
    };
    std::thread second(work, 1);
    work(0);
    second.join();
    {
      std::lock_guard<std::mutex> lock(joining);
      for (std::thread& t : joined) t.join();
    }
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(1, runs[i].load()) << "task " << i << ", seed " << seed;
    EXPECT_EQ(kMost, tasks.Threads()) << "seed " << seed;
    EXPECT_EQ(kMost, tasks.Join()) << "no room left";
    GraphTask none;
    EXPECT_FALSE(tasks.Next(kMost - 1, &none)) << "a late thread finds nothing";
  }
}

}  // namespace
