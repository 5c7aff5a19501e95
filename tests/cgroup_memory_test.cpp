/*
 * Checks how a memory budget is worked out from cgroup text files, and how it then limits a
 * process. The first test lays out each case's files and compares the result with a sum done by
 * hand; the second sets the limit in a forked child, which reports through its exit status.
 */
#include "os/cgroup_memory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace {

using testing_util::TempDir;

constexpr uint64_t kMiB = 1 << 20;

// The budget read from a made-up /proc/self/cgroup and cgroup tree, since
// a test cannot count on making real cgroups.
TEST(CgroupMemoryTest, BudgetFromTheLimitsOfTheProcessAndAbove) {
  // A v1 group without a limit shows this number where v2 has the word max, so it has to count as
  // no limit, not as a huge budget.
  const std::string v1Unlimited = "9223372036854771712";
  struct Case {
    const char* what;
    std::string procSelfCgroup;
    // Files below the mount point, and their texts.
    std::vector<std::pair<std::string, std::string>> files;
    bool limited;
    uint64_t budget;
  };
  // A group's budget is its limit less what it holds, active and inactive file pages given back:
  // first 100 - (30 - 10 - 5) = 85 MiB, where the stat's "file" figure plays no part. The least
  // budget on the way up wins, so 50 - 20 = 30 beats the root's 500. Under v1 the total_ figures
  // count, 200 - (50 - 20 - 10) = 180, and the pids hierarchy's limit of 1 is ignored. Holding 80
  // of 64 gives 0, not a wrapped unsigned difference.
  const Case kCases[] = {
      {"v2: the limit less what is held, page cache not counted",
       "0::/app\n",
       {{"app/memory.max", std::to_string(100 * kMiB) + "\n"},
        {"app/memory.current", std::to_string(30 * kMiB) + "\n"},
        {"app/memory.stat", "anon 10485760\nfile 20971520\nactive_file " +
                                std::to_string(10 * kMiB) + "\ninactive_file " +
                                std::to_string(5 * kMiB) + "\nshmem 0\n"}},
       true,
       85 * kMiB},
      {"v2: a lower limit above the process's cgroup",
       "0::/a/b\n",
       {{"a/b/memory.max", "max\n"},
        {"a/b/memory.current", std::to_string(1 * kMiB) + "\n"},
        {"a/memory.max", std::to_string(50 * kMiB) + "\n"},
        {"a/memory.current", std::to_string(20 * kMiB) + "\n"},
        {"memory.max", std::to_string(500 * kMiB) + "\n"}},
       true,
       30 * kMiB},
      {"v2: no limit anywhere", "0::/a\n", {{"a/memory.max", "max\n"}}, false, 0},
      {"v2: a container's view, where only the mount's own cgroup shows",
       "0::/system.slice/docker-1234.scope\n",
       {{"memory.max", std::to_string(64 * kMiB) + "\n"},
        {"memory.current", std::to_string(4 * kMiB) + "\n"}},
       true,
       60 * kMiB},
      {"v2: more held than the limit leaves nothing",
       "0::/\n",
       {{"memory.max", std::to_string(64 * kMiB)}, {"memory.current", std::to_string(80 * kMiB)}},
       true,
       0},
      {"v1: the memory hierarchy's own cgroup, with the whole tree's page cache",
       "12:pids:/x\n4:memory:/a/b\n1:name=systemd:/a/b\n0::/\n",
       {{"memory/a/b/memory.limit_in_bytes", std::to_string(200 * kMiB) + "\n"},
        {"memory/a/b/memory.usage_in_bytes", std::to_string(50 * kMiB) + "\n"},
        {"memory/a/b/memory.stat", "active_file 1\ninactive_file 1\ntotal_active_file " +
                                       std::to_string(20 * kMiB) + "\ntotal_inactive_file " +
                                       std::to_string(10 * kMiB) + "\n"},
        {"memory/a/memory.limit_in_bytes", v1Unlimited + "\n"},
        {"memory/memory.limit_in_bytes", v1Unlimited + "\n"},
        {"pids/x/memory.limit_in_bytes", "1\n"}},
       true,
       180 * kMiB},
      {"v1: no limit",
       "4:memory:/a\n",
       {{"memory/a/memory.limit_in_bytes", v1Unlimited + "\n"},
        {"memory/memory.limit_in_bytes", v1Unlimited + "\n"}},
       false,
       0},
      {"v1 with other controllers in its hierarchy, and v2: the least",
       "3:cpu,memory:/a\n0::/b\n",
       {{"memory/a/memory.limit_in_bytes", std::to_string(90 * kMiB) + "\n"},
        {"memory/a/memory.usage_in_bytes", "0\n"},
        {"b/memory.max", std::to_string(70 * kMiB) + "\n"},
        {"b/memory.current", "0\n"}},
       true,
       70 * kMiB},
      {"nothing to read", "", {}, false, 0},
      {"a line that is not one", "garbage\n0:memory\n", {{"memory.max", "1\n"}}, false, 0},
  };
  for (const Case& c : kCases) {
    // A new tree for each case, or a limit file left by one would count in the next.
    TempDir dir;
    testing_util::MakeTree(dir.path(), c.files);
    // No case expects this value, so a call that reports a limit without setting the budget fails.
    uint64_t budget = 12345;
    EXPECT_EQ(c.limited, quillmark::CgroupMemoryBudget(c.procSelfCgroup, dir.path(), &budget))
        << c.what;
    if (c.limited) {
      EXPECT_EQ(c.budget, budget) << c.what;
    }
  }
}

TEST(CgroupMemoryTest, BudgetBecomesTheLimitOnAddressSpace) {
  if (testing_util::kEmulator) {
    GTEST_SKIP() << testing_util::kEmulator << " keeps the limit on address space to itself";
  }
  // In a child, so that this process keeps its own limit.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves by _exit, which skips the exit handlers and buffered output it inherited from
  // the parent. Its code names the failed step: 2 when no limit is found, 3 when the second call
  // changed it, 4 for a wrong allocation result.
  if (pid == 0) {
    quillmark::LimitAddressSpace(64 * kMiB);
    struct rlimit as;
    if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) _exit(2);
    // Lowered once, never raised again.
    const rlim_t first = as.rlim_cur;
    quillmark::LimitAddressSpace(1024 * kMiB);
    if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur != first) _exit(3);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own mappings make the process's address space
    // another matter; elsewhere the budget is what is left to allocate.
    // Through a volatile pointer: a compiler may take an allocation whose
    // memory is never used for one that succeeds.
    void* (*volatile allocate)(size_t) = malloc;
    void* small = allocate(16 * kMiB);
    void* large = allocate(128 * kMiB);
    // With a budget of 64 MiB, 16 MiB must still be there to allocate and 128 MiB must not.
    if (small == nullptr || large != nullptr) _exit(4);
#endif
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  // A child killed by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
