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
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"
#include "testing/terminal_run.h"
#include "testing/utf8_reference.h"

namespace {

using testing_util::kEmulator;
using testing_util::RunAs;
using testing_util::RunQuillmarkAs;
using testing_util::RunResult;
using testing_util::ShowBytes;
using testing_util::StripLogPrefix;
using testing_util::TempDir;
using testing_util::TodoLine;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// ThreadSanitizer maps its shadow memory at start, more than any limit here.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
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

// The words of `command`, split at blanks.
std::vector<std::string> Split(const std::string& command) {
  std::vector<std::string> words;
  for (size_t at = 0; at < command.size();) {
    size_t blank = command.find(' ', at);
    if (blank == std::string::npos) blank = command.size();
    if (blank > at) words.push_back(command.substr(at, blank - at));
    at = blank + 1;
  }
  return words;
}

// Runs `script` with sh in `dir`; "$0" in it is the quillmark binary.
RunResult Shell(const TempDir& dir, const std::string& script, bool asNobody = false) {
  RunAs as;
  as.binary = "/bin/sh";
  as.switchUser = asNobody;
  return RunQuillmarkAs(dir.path(), {"-c", script, QUILLMARK_BINARY}, as);
}

// The outcome allowed under a limit: the same bytes as without it, or
// one fatal line with `fatal`, status 1 and on standard output only `kept`
// (an export's heading, or nothing).
void ExpectSameOrFatal(const RunResult& want, const RunResult& got, const std::string& fatal,
                       const std::string& what, const std::string& kept = "") {
  if (got.status == want.status && got.out == want.out && got.err == want.err) return;
  EXPECT_EQ(1, got.status) << what;
  EXPECT_EQ(fatal + "\n", StripLogPrefix(got.err)) << what << ": " << got.err;
  EXPECT_EQ(kept.size(), got.out.size()) << what << ": a partial report";
  EXPECT_TRUE(kept == got.out) << what;
}

TEST(LimitsTest, AddressSpace) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  if (kEmulator) {
    GTEST_SKIP() << kEmulator << " maps more address space for itself than most limits here";
  }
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

TEST(LimitsTest, OutOfMemoryLeavesNoPartialReport) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  if (kEmulator) {
    GTEST_SKIP() << kEmulator << " maps more address space for itself than the limits here";
  }
#if defined(QUILLMARK_PORTABLE_LAYER)
  GTEST_SKIP() << "the portable layer counts the online processors, which taskset does not narrow";
#endif
  // Rows enough for several windows of output, and for their pieces to be
  // formatted on several threads, the later rows longer, so that output
  // would need more memory after it has begun; and the same with a record
  // in the middle whose TAB sends the listing through the writer and whose
  // lone 0xFF makes its row one cell, after which the writer would flush
  // what it holds.
  TempDir plain, special;
  for (const TempDir* dir : {&plain, &special}) {
    for (int f = 0; f < 100; ++f) {
      std::string content;
      for (int i = 0; i < 700; ++i) {
        content += TodoLine("dev") + std::to_string(i % 7) + ") " + std::string(10 + f * 2, 'm') +
                   " 2016-05-13T18:54 2\n";
      }
      if (dir == &special && f == 50) content += "TODO(dev\xff) a\tb 2016-05-13T18:54 2\n";
      char name[16];
      std::snprintf(name, sizeof name, "f%03d.c", f);
      testing_util::WriteFile(*dir / name, content);
    }
  }
  struct Case {
    const TempDir* dir;
    std::string command, kept;
  };
  const Case kCases[] = {
      {&plain, "parse by-file", ""},
      {&special, "parse by-date", ""},
      {&plain, "export csv", "\nquillmark export: cvs\n\n"},
      {&plain, "export json", "\nquillmark export: json\n\n"},
  };
  // On one core a run takes the same memory every time, so the limits just
  // below the least it needs are found and tried; on four, where threads
  // make that vary, whatever limits the search tries.
  for (const char* cores : {"0", "0-3"}) {
    for (const Case& c : kCases) {
      const std::string what = c.command + " on cores " + cores;
      const RunResult want = RunQuillmarkAs(c.dir->path(), Split(c.command), {});
      ASSERT_EQ(0, want.status) << what << ": " << want.err;
      auto run = [&](size_t limit) {
        RunResult got = Shell(*c.dir, "exec prlimit --as=" + std::to_string(limit) +
                                          " taskset -c " + cores + " \"$0\" " + c.command);
        ExpectSameOrFatal(want, got, "out of memory",
                          what + " in " + std::to_string(limit) + " bytes", c.kept);
        return got.status == 0;
      };
      // The least address space, to 64 KiB, in which the run succeeds.
      size_t fails = 8 << 20, works = 1 << 30;
      ASSERT_FALSE(run(fails)) << what;
      ASSERT_TRUE(run(works)) << what;
      while (works - fails > (64 << 10)) {
        const size_t mid = (fails + works) / 2 / 4096 * 4096;
        (run(mid) ? works : fails) = mid;
      }
      // Just below it, where the output would run out part-way.
      for (size_t below = 128 << 10; below <= (4 << 20); below += 128 << 10) run(works - below);
    }
  }
}

TEST(LimitsTest, WhereOneCoreFitsEveryCoreCountFits) {
  if (kSanitized || kThreadSanitized) {
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  }
  if (kEmulator) {
    GTEST_SKIP() << kEmulator << " maps more address space for itself than the limits here";
  }
  // Threads each take buffers, a stack and a block for their texts; those
  // that would leave the run too little address space do not start.
  TempDir dir;
  for (int f = 0; f < 300; ++f) {
    testing_util::WriteFile(
        dir / ("d" + std::to_string(f % 10) + "/f" + std::to_string(f) + ".c"),
        "x\n" + TodoLine("dev) item ") + std::to_string(f) + " 2016-05-13T18:54 2\n");
  }
  const RunResult want = RunQuillmarkAs(dir.path(), {"parse", "by-file"}, {});
  ASSERT_EQ(0, want.status) << want.err;
  auto run = [&](size_t limit, const std::string& cores) {
    const std::string taskset = cores.empty() ? "" : "taskset -c " + cores + " ";
    return Shell(
        dir, "exec prlimit --as=" + std::to_string(limit) + " " + taskset + "\"$0\" parse by-file");
  };
  // The least address space, to 64 KiB, in which one core gives the report.
  size_t fails = 4 << 20, works = 1 << 30;
  ASSERT_NE(0, run(fails, "0").status);
  ASSERT_EQ(0, run(works, "0").status);
  while (works - fails > (64 << 10)) {
    const size_t mid = (fails + works) / 2 / 4096 * 4096;
    (run(mid, "0").status == 0 ? works : fails) = mid;
  }
  for (size_t more : {0, 256 << 10, 1 << 20, 2 << 20, 4 << 20, 6 << 20, 8 << 20, 16 << 20}) {
    for (const char* cores : {"0", "0-1", "0-3", ""}) {
      const RunResult got = run(works + more, cores);
      const std::string what =
          std::to_string(works + more) + " bytes on cores " + (*cores ? cores : "all");
      EXPECT_EQ(0, got.status) << what << ": " << got.err;
      EXPECT_TRUE(want.out == got.out) << what;
    }
  }
}

TEST(LimitsTest, NoRoomForThreads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody with a process limit";
  if (kEmulator) GTEST_SKIP() << kEmulator << " starts a thread of its own before the program";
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
  // The program runs with an empty environment, and only it on the small
  // stack: of 16 KiB, the environment's strings and the dynamic loader,
  // before the program's first instruction, can take all. With the 1.7
  // KiB of this machine's shell the loader alone crashed 13 runs in 600
  // (grep's 3 in 600); with none, none in 800.
  auto onStack = [](const std::string& stack) {
    return "exec env -i /bin/sh -c 'ulimit -s " + stack + " && exec \"$0\" parse by-user' \"$0\"";
  };
  for (const char* stack : {"16", "unlimited"}) {
    if (kEmulator && std::strcmp(stack, "16") == 0) continue;
    RunResult got = Shell(dir, onStack(stack));
    EXPECT_EQ(want.out, got.out) << "ulimit -s " << stack;
    EXPECT_EQ(0, got.status) << "ulimit -s " << stack << ": " << got.err;
  }
  // The emulator runs on the stack the limit gives and crashes on 16 KiB.
  if (kEmulator) GTEST_SKIP() << kEmulator << " itself needs more than a 16 KiB stack";
  // The line number of a bad timestamp is counted on a small stack too.
  testing_util::WriteFile(dir / "big.txt",
                          std::string(70000, '\n') + TodoLine("dev) bad 2016-05-13 18:54 2\n"));
  RunResult got = Shell(dir, onStack("16"));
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
    testing_util::WriteFile(
        path + "/e.txt", TodoLine("dev) level ") + std::to_string(level) + " 2016-05-13T18:54 2\n");
  }
  for (int i = 0; i < 40; ++i) {
    testing_util::WriteFile(dir / ("w/" + std::to_string(i) + "/f"),
                            TodoLine("ann) wide ") + std::to_string(i) + " 2017-01-01T00:00 1\n");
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
                            TodoLine("ann) wide ") + std::to_string(i) + " 2017-01-01T00:00 1\n");
  }
  const RunResult want = RunQuillmarkAs(dir.path(), {"export", "csv"}, {});
  ASSERT_EQ(0, want.status) << want.err;
  // (The sanitizers' runtime needs a few descriptors of its own. Under
  // qemu-user, which does not pass the kernel's regular-only open through,
  // files are opened through a bare path of them, two descriptors at once,
  // and four free on all cores ended a run with "too many open files":
  // seen there alone, as the form is the same on a kernel before 7.2.)
  for (int free : kSanitized  ? std::vector<int>{10}
                  : kEmulator ? std::vector<int>{6, 10}
                              : std::vector<int>{4, 6, 10}) {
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

// Runs `argv` in `dir` with standard output and standard error each on a
// pipe whose file description is non-blocking, as some parents leave them.
// With `fillErr`, the error pipe is filled to the brim before the run. The
// pipes are drained only once the run has ended or has written nothing
// more for a while, so that its writes meet a full pipe.
RunResult RunOnNonBlockingPipes(const TempDir& dir, const std::vector<std::string>& argv,
                                bool fillErr, std::string* prefill) {
  RunResult result;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_NONBLOCK) != 0 || pipe2(errPipe, O_NONBLOCK) != 0) return result;
  prefill->clear();
  while (fillErr) {
    const std::string chunk(4096, 'p');
    ssize_t n = write(errPipe[1], chunk.data(), chunk.size());
    if (n <= 0) break;
    prefill->append(chunk, 0, static_cast<size_t>(n));
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    alarm(60);
    execv(args[0], args.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  int status = 0;
  bool ended = false;
  int held = -1, still = 0;
  while (still < 20) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    int outHeld = 0, errHeld = 0;
    ioctl(outPipe[0], FIONREAD, &outHeld);
    ioctl(errPipe[0], FIONREAD, &errHeld);
    still = held > 0 && outHeld + errHeld == held ? still + 1 : 0;
    held = outHeld + errHeld;
    usleep(10000);
  }
  testing_util::ReadToEnd(outPipe[0], errPipe[0], &result);
  if (!ended) waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST(LimitsTest, NonBlockingStreamsAreWrittenWhole) {
  TempDir dir;
  // A listing and an export of several times a pipe's capacity.
  std::string lines;
  for (int i = 0; i < 4000; ++i) {
    lines += TodoLine("dev") + std::to_string(i % 13) + ") message number " + std::to_string(i) +
             " 2016-05-13T18:54 2\n";
  }
  testing_util::WriteFile(dir / "a.txt", lines);
  std::string prefill;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"parse", "by-user"}, std::vector<std::string>{"export", "csv"}}) {
    const RunResult want = RunQuillmarkAs(dir.path(), args, {});
    ASSERT_GT(want.out.size(), 200000u);
    args.insert(args.begin(), QUILLMARK_BINARY);
    const RunResult got = RunOnNonBlockingPipes(dir, args, false, &prefill);
    EXPECT_EQ(0, got.status) << args[1] << ": " << got.err;
    EXPECT_EQ("", got.err) << args[1];
    EXPECT_EQ(want.out.size(), got.out.size()) << args[1];
    EXPECT_TRUE(want.out == got.out) << args[1];
  }
  // Standard error full when the version, a fatal line or the line that
  // memory ran out are written.
  RunResult got = RunOnNonBlockingPipes(dir, {QUILLMARK_BINARY, "version"}, true, &prefill);
  ASSERT_GT(prefill.size(), 4096u);
  EXPECT_EQ(0, got.status);
  EXPECT_TRUE(prefill + "0.1\n" == got.err) << got.err.size() << " bytes";
  // Made at run time, so that neither this file nor its object holds a
  // line that would stop a run over the project's own tree.
  testing_util::WriteFile(dir / "b.txt", std::string("TODO(") + "dev) bad 2016-05-13 18:54 2\n");
  got = RunOnNonBlockingPipes(dir, {QUILLMARK_BINARY, "export", "csv"}, true, &prefill);
  EXPECT_EQ(1, got.status);
  EXPECT_EQ("\nquillmark export: cvs\n\n", got.out);
  ASSERT_EQ(0u, got.err.compare(0, prefill.size(), prefill));
  EXPECT_EQ("b.txt:1: parsing time \"2016-05-13 18:54\": expected \"T\" at \" 18:54\"\n",
            StripLogPrefix(got.err.substr(prefill.size())));
  // Address space in which the binary starts but the run does not fit.
  const std::string tight =
      "exec prlimit --as=" + std::to_string(8 << 20) + " \"$0\" parse by-user";
  if (!kSanitized && StripLogPrefix(Shell(dir, tight).err) == "out of memory\n") {
    got = RunOnNonBlockingPipes(dir, {"/bin/sh", "-c", tight, QUILLMARK_BINARY}, true, &prefill);
    EXPECT_EQ(1, got.status);
    EXPECT_EQ("", got.out);
    ASSERT_EQ(0u, got.err.compare(0, prefill.size(), prefill));
    EXPECT_EQ("out of memory\n", StripLogPrefix(got.err.substr(prefill.size())));
  }
}

// Runs quillmark in `dir` with the stream `onTerminal` (standard output
// or standard error) on a terminal, and the other one on /dev/null, and
// returns what the terminal received.
std::string OnTerminal(const TempDir& dir, const std::vector<std::string>& args,
                       int onTerminal = STDOUT_FILENO) {
  return testing_util::RunOnTerminal(QUILLMARK_BINARY, dir.path(), args, onTerminal, false);
}

TEST(LimitsTest, TerminalSeesNoControlBytes) {
  TempDir dir;
  testing_util::WriteFile(dir / "a.txt",
                          TodoLine("dev) \x1b[31mred\x1b]0;title\x07 x\rover \xc2\x9b"
                                   " 2016-05-13T18:54 2\n"));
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

// Where `seen`, what a terminal received with its LF turned into CR LF,
// holds a byte that would drive a terminal: a C0 control but TAB and LF,
// DEL, a C1 control in UTF-8, or a byte from 0x80 to 0x9F that is part of
// no valid UTF-8 character. Empty when there is none.
std::string DrivingByte(std::string seen) {
  for (size_t at = 0; (at = seen.find("\r\n", at)) != std::string::npos;) seen.erase(at, 1);
  for (size_t i = 0; i < seen.size();) {
    const unsigned char c = static_cast<unsigned char>(seen[i]);
    const size_t n = reference::utf8::SequenceAt(seen, i);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f || (n == 0 && c >= 0x80 && c <= 0x9f) ||
        (n == 2 && c == 0xc2 && static_cast<unsigned char>(seen[i + 1]) <= 0x9f)) {
      return "at " + std::to_string(i) + " of " + ShowBytes(seen);
    }
    i += n == 0 ? 1 : n;
  }
  return "";
}

// Names and messages with raw C1 bytes (CSI, OSC, ST), a C1 control in
// UTF-8, a valid character whose bytes include 0x80 to 0x9F (U+201B), and
// the VT and FF that the table writer would lay out: a terminal is shown
// escapes for all but the valid character, in the listing and the exports,
// and a pipe the bytes as they were.
TEST(LimitsTest, TerminalSeesNoC1OrLayoutBytesOfARecord) {
  TempDir dir;
  const std::string line = TodoLine(
      "dev) a\x9b"
      "b\vc\fd\xe2\x80\x9b 2016-05-13T18:54 2\n");
  const struct {
    std::string name, shown;
  } kFiles[] = {
      {"csi\x9b"
       "31m",
       "csi\\x9b31m"},
      {"osc\x9d"
       "0;t\x9c",
       "osc\\x9d0;t\\x9c"},
      {"utf8\xc2\x9b", "utf8\\u009b"},
      {"quote\xe2\x80\x9b", "quote\xe2\x80\x9b"},
      {"vt\v", "vt\\x0b"},
      {"ff\f", "ff\\x0c"},
  };
  for (const auto& f : kFiles) testing_util::WriteFile(dir / f.name, line);
  // The Jira rows hold no file names.
  const struct {
    std::vector<std::string> args;
    bool names;
  } kRuns[] = {
      {{"parse", "by-file"}, true}, {{"export", "csv"}, true}, {{"export", "jira"}, false}};
  for (const auto& [args, names] : kRuns) {
    const std::string seen = OnTerminal(dir, args);
    EXPECT_EQ("", DrivingByte(seen)) << args[1];
    EXPECT_NE(std::string::npos, seen.find("a\\x9bb\\x0bc\\x0cd\xe2\x80\x9b"))
        << args[1] << ": " << ShowBytes(seen);
    for (size_t k = 0; names && k < std::size(kFiles); ++k) {
      EXPECT_NE(std::string::npos, seen.find(kFiles[k].shown)) << args[1] << ": " << k;
    }
    // A pipe gets the bytes: no escape, and the names as they are, but for
    // those the table writer lays out.
    RunResult piped = RunQuillmarkAs(dir.path(), args, {});
    EXPECT_EQ(0, piped.status);
    EXPECT_EQ(std::string::npos, piped.out.find("\\x")) << args[1];
    EXPECT_NE(std::string::npos, piped.out.find("a\x9b"
                                                "b"))
        << args[1];
    for (size_t k = 0; names && k < 4; ++k) {
      EXPECT_NE(std::string::npos, piped.out.find(kFiles[k].name)) << args[1] << " " << k;
    }
  }
}

TEST(LimitsTest, FatalLineIsOneLineAndOnTerminalShowsNoControlBytes) {
  // Put together at run time: a line with a bad timestamp here would stop
  // a run over the project's own tree.
  const std::string bad = std::string("TODO(") + "dev) x 2016-05-13\r18:54 2\n";
  const std::string name = "x\x1b]0;PWNED\x07\x1b[2J\x1b[31mdangling";
  struct Case {
    std::string link;  // a dangling link of this name, or none
    std::string file;  // a file that holds the bad timestamp, or none
    std::string piped, shown;
  };
  const Case kCases[] = {
      {name, "", "open " + name + ": no such file or directory",
       "open x\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31mdangling: no such file or directory"},
      // A raw C1 byte is shown as an escape on a terminal; in a pipe only
      // the line breaks are, here the CR of the timestamp's text.
      {"", "notes\x9b.md",
       "notes\x9b.md:1: parsing time \"2016-05-13\\x0d18:54\": expected \"T\" at "
       "\"\\x0d18:54\"",
       "notes\\x9b.md:1: parsing time \"2016-05-13\\x0d18:54\": expected \"T\" at "
       "\"\\x0d18:54\""},
      {"", "caf\xc2\x9b\xe2\x80\x9b.md",
       "caf\xc2\x9b\xe2\x80\x9b.md:1: parsing time \"2016-05-13\\x0d18:54\": expected "
       "\"T\" at \"\\x0d18:54\"",
       "caf\\u009b\xe2\x80\x9b.md:1: parsing time \"2016-05-13\\x0d18:54\": expected \"T\" at "
       "\"\\x0d18:54\""},
      // A name that would make one failure two lines, the second a forged
      // failure, is one line in a pipe as on a terminal; so are VT and FF.
      {"x\n2026-12-31 00:00:00 forged line", "",
       "open x\\x0a2026-12-31 00:00:00 forged line: no such file or directory",
       "open x\\x0a2026-12-31 00:00:00 forged line: no such file or directory"},
      {"v\vf\f\x9d"
       "0;t\x9c",
       "",
       "open v\\x0bf\\x0c\x9d"
       "0;t\x9c: no such file or directory",
       "open v\\x0bf\\x0c\\x9d0;t\\x9c: no such file or directory"},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    if (!c.link.empty()) {
      ASSERT_EQ(0, symlink("nowhere", (dir / c.link).c_str()));
    }
    if (!c.file.empty()) testing_util::WriteFile(dir / c.file, bad);
    RunResult piped = RunQuillmarkAs(dir.path(), {"parse", "by-user"}, {});
    EXPECT_EQ(1, piped.status);
    EXPECT_EQ(c.piped + "\n", StripLogPrefix(piped.err));
    std::string seen = OnTerminal(dir, {"parse", "by-user"}, STDERR_FILENO);
    // The terminal ends the line with CR LF.
    ASSERT_GE(seen.size(), 2u);
    ASSERT_EQ("\r\n", seen.substr(seen.size() - 2)) << ShowBytes(seen);
    seen.replace(seen.size() - 2, 2, "\n");
    // Compared as they are: ShowBytes would show ESC and "\x1b" alike.
    EXPECT_TRUE(c.shown + "\n" == StripLogPrefix(seen)) << ShowBytes(seen);
  }
}

}  // namespace
