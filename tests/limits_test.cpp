// Runs the built quillmark on a machine that is tight: little address
// space, no room for more processes, tiny or huge stacks, few descriptors,
// device nodes in the tree, standard error that cannot be written, and a
// terminal on standard output. Under each, a run gives the same bytes as
// without it, or one fatal line and status 1; never an abort or a crash.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using testing_util::RunAs;
using testing_util::RunQuillmarkAs;
using testing_util::RunResult;
using testing_util::StripLogPrefix;
using testing_util::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A tree of a few directories and files, with an empty message and a file
// over 64 KiB, which is read in pieces.
void MakeSmallTree(const TempDir& dir) {
  std::string big;
  while (big.size() < 100 * 1024) big += "filler line without an annotation\n";
  big += "TODO(dev) at the end 2016-05-13T18:54 3\n";
  testing_util::MakeTree(dir.path(), {
                                         {"a.txt", "TODO(dev) fix it 2016-05-13T18:54 2\n"},
                                         {"b/c.txt", "TODO(ann)  2017-01-01T00:00 1\n"},
                                         {"b/d/e.txt", "x\nTODO(bob) deep 2018-03-07T16:45 5\n"},
                                         {"big.txt", big},
                                     });
}

// Runs `script` with sh in `dir`; "$0" in it is the quillmark binary.
RunResult Shell(const TempDir& dir, const std::string& script, bool asNobody = false) {
  RunAs as;
  as.binary = "/bin/sh";
  as.switchUser = asNobody;
  return RunQuillmarkAs(dir.path(), {"-c", script, QUILLMARK_BINARY}, as);
}

// The outcome allowed under a limit: the same bytes as without it, or
// nothing on standard output and one fatal line with `fatal` and status 1.
void ExpectSameOrFatal(const RunResult& want, const RunResult& got, const std::string& fatal,
                       const std::string& what) {
  if (got.status == want.status && got.out == want.out && got.err == want.err) return;
  EXPECT_EQ(1, got.status) << what;
  EXPECT_EQ(fatal + "\n", StripLogPrefix(got.err)) << what << ": " << got.err;
}

TEST(LimitsTest, AddressSpace) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  TempDir dir;
  MakeSmallTree(dir);
  const RunResult want = RunQuillmarkAs(dir.path(), {"parse", "by-file"}, {});
  ASSERT_EQ(0, want.status) << want.err;
  bool sawSame = false;
  for (int mib : {8, 20, 40, 80, 200, 600}) {
    const std::string limit = std::to_string(mib << 20);  // prlimit takes bytes
    RunResult got = Shell(dir, "exec prlimit --as=" + limit + " \"$0\" parse by-file");
    ExpectSameOrFatal(want, got, "out of memory", std::to_string(mib) + " MiB");
    sawSame = sawSame || got.out == want.out;
  }
  EXPECT_TRUE(sawSame) << "no limit left room for the run";
}

TEST(LimitsTest, NoRoomForThreads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody with a process limit";
  TempDir dir;
  MakeSmallTree(dir);
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  const RunResult want = RunQuillmarkAs(dir.path(), {"export", "csv"}, {});
  // One process and no further thread for the user: the main thread does
  // all the work.
  // (The leak checker of a sanitized build needs a thread of its own.)
  RunResult got = Shell(dir,
                        "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                        "exec prlimit --nproc=1 \"$0\" export csv",
                        /*asNobody=*/true);
  if (got.status == testing_util::kCannotSwitchUser) GTEST_SKIP() << "cannot run as nobody";
  EXPECT_EQ(want.out, got.out);
  EXPECT_EQ("", got.err);
  EXPECT_EQ(0, got.status);
}

TEST(LimitsTest, Stacks) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need stacks larger than the smallest here";
  TempDir dir;
  MakeSmallTree(dir);
  const RunResult want = RunQuillmarkAs(dir.path(), {"parse", "by-user"}, {});
  for (const char* stack : {"16", "unlimited"}) {
    RunResult got = Shell(dir, std::string("ulimit -s ") + stack + " && exec \"$0\" parse by-user");
    EXPECT_EQ(want.out, got.out) << "ulimit -s " << stack;
    EXPECT_EQ(0, got.status) << "ulimit -s " << stack << ": " << got.err;
  }
  // The line number of a bad timestamp is counted on a small stack too.
  testing_util::WriteFile(dir / "big.txt",
                          std::string(70000, '\n') + "TODO(dev) bad 2016-05-13 18:54 2\n");
  RunResult got = Shell(dir, "ulimit -s 16 && exec \"$0\" parse by-user");
  EXPECT_EQ(1, got.status);
  EXPECT_EQ("big.txt:70001: parsing time \"2016-05-13 18:54\": expected \"T\" at \" 18:54\"\n",
            StripLogPrefix(got.err));
}

TEST(LimitsTest, FewDescriptors) {
  TempDir dir;
  // A chain of directories, each with a file after its subdirectory, and a
  // wide level: both keep directories open while their work waits.
  std::string path = dir.path();
  for (int level = 0; level < 300; ++level) {
    path += "/d";
    testing_util::WriteFile(path + "/e.txt",
                            "TODO(dev) level " + std::to_string(level) + " 2016-05-13T18:54 2\n");
  }
  for (int i = 0; i < 40; ++i) {
    testing_util::WriteFile(dir / ("w/" + std::to_string(i) + "/f"),
                            "TODO(ann) wide " + std::to_string(i) + " 2017-01-01T00:00 1\n");
  }
  const RunResult want = RunQuillmarkAs(dir.path(), {"export", "csv"}, {});
  ASSERT_EQ(0, want.status) << want.err;
  for (const char* limit : {"16", "20", "40", "64"}) {
    for (const char* cores : {"0", "0-63"}) {
      RunResult got = Shell(dir, std::string("exec prlimit --nofile=") + limit + ":" + limit +
                                     " taskset -c " + cores + " \"$0\" export csv");
      EXPECT_EQ(want.out, got.out) << "nofile " << limit << " cores " << cores;
      EXPECT_EQ("", got.err) << "nofile " << limit << " cores " << cores;
    }
  }
}

TEST(LimitsTest, FewDescriptorsLeftByTheParent) {
  // A limit high enough to seem plenty, of which the parent left only a
  // few descriptors free: enough for one thread, and for every thread
  // where each has a table of its own.
  rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  if (limit.rlim_max < static_cast<rlim_t>(testing_util::kInheritedLimit)) {
    GTEST_SKIP() << "the hard limit on descriptors is below " << testing_util::kInheritedLimit;
  }
  TempDir dir;
  MakeSmallTree(dir);
  for (int i = 0; i < 30; ++i) {
    testing_util::WriteFile(dir / ("w/" + std::to_string(i) + "/x/f"),
                            "TODO(ann) wide " + std::to_string(i) + " 2017-01-01T00:00 1\n");
  }
  const RunResult want = RunQuillmarkAs(dir.path(), {"export", "csv"}, {});
  ASSERT_EQ(0, want.status) << want.err;
  // (The sanitizers' runtime needs a few descriptors of its own.)
  for (int free : kSanitized ? std::vector<int>{10} : std::vector<int>{4, 6, 10}) {
    for (const char* cores : {"0", "0-63"}) {
      RunAs as;
      as.binary = "/bin/sh";
      as.freeDescriptors = free;
      RunResult got = RunQuillmarkAs(
          dir.path(),
          {"-c", std::string("exec taskset -c ") + cores + " \"$0\" export csv", QUILLMARK_BINARY},
          as);
      EXPECT_EQ(want.out, got.out) << free << " free, cores " << cores;
      EXPECT_EQ("", got.err) << free << " free, cores " << cores;
      EXPECT_EQ(0, got.status) << free << " free, cores " << cores;
    }
  }
}

TEST(LimitsTest, DevicesAreNeverOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make device nodes";
  TempDir dir;
  testing_util::WriteFile(dir / "a.txt", "TODO(dev) fix it 2016-05-13T18:54 2\n");
  testing_util::WriteFile(dir / "z.txt", "TODO(dev) last 2016-05-13T18:54 2\n");
  // An overlay's whiteout (0:0), whose open fails; a copy of /dev/ptmx,
  // whose open makes a new terminal; /dev/null's numbers; links to devices.
  ASSERT_EQ(0, mknod((dir / "whiteout").c_str(), S_IFCHR | 0644, makedev(0, 0)))
      << std::strerror(errno);
  ASSERT_EQ(0, mknod((dir / "ptmxcopy").c_str(), S_IFCHR | 0666, makedev(5, 2)));
  ASSERT_EQ(0, mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)));
  ASSERT_EQ(0, symlink("/dev/zero", (dir / "zero").c_str()));
  ASSERT_EQ(0, symlink("/dev/ptmx", (dir / "ptmx").c_str()));
  RunResult got = RunQuillmarkAs(dir.path(), {"export", "csv"}, {});
  EXPECT_EQ(
      "\nquillmark export: cvs\n\n"
      "dev,a.txt,fix it,2016-05-13 18:54:00 +0000 UTC,2\n"
      "dev,z.txt,last,2016-05-13 18:54:00 +0000 UTC,2\n",
      got.out);
  EXPECT_EQ("", got.err);
  EXPECT_EQ(0, got.status);
}

TEST(LimitsTest, LostStandardErrorFailsTheRun) {
  TempDir dir;
  for (const char* args : {"version", "", "-h parse", "-x", "-v"}) {
    for (const char* redirect : {"2>/dev/full", "2>&-"}) {
      RunResult got = Shell(dir, std::string("exec \"$0\" ") + args + " " + redirect);
      EXPECT_EQ(1, got.status) << "'" << args << "' " << redirect;
    }
  }
  // With standard error whole, the same runs succeed.
  EXPECT_EQ(0, Shell(dir, "exec \"$0\" version").status);
}

// Runs quillmark in `dir` with its standard output on a terminal and
// returns what the terminal received.
std::string OnTerminal(const TempDir& dir, const std::vector<std::string>& args) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
  const std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    dup2(fd, STDOUT_FILENO);
    std::vector<char*> argv;
    std::string bin = QUILLMARK_BINARY;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    alarm(60);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  int status = 0;
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        seen.append(buf, static_cast<size_t>(n));
        continue;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  close(master);
  return seen;
}

TEST(LimitsTest, TerminalSeesNoControlBytes) {
  TempDir dir;
  testing_util::WriteFile(dir / "a.txt",
                          "TODO(dev) \x1b[31mred\x1b]0;title\x07 x\rover \xc2\x9b"
                          " 2016-05-13T18:54 2\n");
  const std::string shown = "\\x1b[31mred\\x1b]0;title\\x07 x\\x0dover \\u009b";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"parse", "by-user"}, std::vector<std::string>{"export", "csv"}}) {
    const std::string seen = OnTerminal(dir, args);
    EXPECT_NE(std::string::npos, seen.find(shown)) << args[0] << ": " << seen;
    EXPECT_EQ(std::string::npos, seen.find('\x1b')) << args[0];
    // A pipe still gets the bytes as they are.
    RunResult piped = RunQuillmarkAs(dir.path(), args, {});
    EXPECT_NE(std::string::npos, piped.out.find("\x1b[31mred\x1b]0;title\x07 x\rover \xc2\x9b"))
        << args[0];
  }
}

}  // namespace
