// Runs quillmark on trees that nobody cleaned up: very deep and very wide
// directories, huge and sparse files, binary content, stray bytes in names,
// pipes, devices, sockets, broken links, entries that vanish or change
// between the walk and the open, and entries the user may not read. Each
// test builds its tree in a fresh TempDir and checks the exact outcome.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "search/search.h"
#include "test_util.h"
#include "testing/child_search.h"
#include "testing/search_options.h"
#include "testing/first_difference.h"

namespace {

using testing_util::ChildSearch;
using testing_util::RunAs;
using testing_util::RunQuillmarkAs;
using testing_util::RunResult;
using testing_util::StripLogPrefix;
using testing_util::TempDir;
using testing_util::TodoLine;

const std::string kNote = TodoLine("dev) fix it 2016-05-13T18:54 2");
const std::string kTime = "2016-05-13 18:54:00 +0000 UTC";
const std::string kCsvHeading = "\nquillmark export: cvs\n\n";

// The CSV row of an annotation made like kNote.
std::string Row(const std::string& file, const std::string& message = "fix it") {
  return "dev," + file + "," + message + "," + kTime + ",2\n";
}

// "export csv" in `dir`, ended by SIGALRM if it blocks.
RunResult Csv(const TempDir& dir, const RunAs& as = {}) {
  return RunQuillmarkAs(dir.path(), {"export", "csv"}, as);
}

// Writes `content` to `path`, which must not exist yet.
void Create(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    ASSERT_GT(n, 0) << path << ": " << std::strerror(errno);
    done += static_cast<size_t>(n);
  }
  close(fd);
}

TEST(HostileTest, TenThousandNestedDirectories) {
  // d/d/.../d/note.txt, 10,000 levels: its path is about five times
  // PATH_MAX, so it can be made and read only relative to open directories.
  // A z.txt halfway down and one at the top come after the subtree beside
  // them, so the walk must get back up to each level when it is done below.
  constexpr int kDepth = 10000;
  TempDir dir;
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto put = [](int at, const char* name) {
    int f = openat(at, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(f, 0) << std::strerror(errno);
    ASSERT_EQ(static_cast<ssize_t>(kNote.size()), write(f, kNote.data(), kNote.size()));
    close(f);
  };
  put(fd, "z.txt");
  for (int level = 1; level <= kDepth; ++level) {
    ASSERT_EQ(0, mkdirat(fd, "d", 0755)) << level << ": " << std::strerror(errno);
    int child = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(child, 0) << level << ": " << std::strerror(errno);
    close(fd);
    fd = child;
    if (level == kDepth / 2) put(fd, "z.txt");
  }
  put(fd, "note.txt");
  close(fd);

  std::string half, full;
  for (int level = 1; level <= kDepth; ++level) {
    full += "d/";
    if (level == kDepth / 2) half = full;
  }
  half += "z.txt";
  full += "note.txt";
  RunResult r = Csv(dir);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(kCsvHeading + Row(full) + Row(half) + Row("z.txt"), r.out);

  // The listing pads the file column to the widest path: 20,008 characters
  // plus 1, up to the tab stop 20,016. That takes 1 TAB after the longest
  // path, (20,016 - 10,005) / 8 rounded up = 1,252 after the one halfway
  // down and (20,016 - 5) / 8 rounded up = 2,502 after z.txt.
  RunResult listing = RunQuillmarkAs(dir.path(), {"parse", "by-file"}, {});
  EXPECT_EQ(0, listing.status) << listing.err;
  auto line = [](const std::string& file, size_t tabs) {
    return "dev\t" + file + std::string(tabs, '\t') + "fix it\t" + kTime + "\t2\n";
  };
  EXPECT_EQ("\nTodo's by file:\n\n" + line(full, 1) + line(half, 1252) + line("z.txt", 2502) + "\n",
            listing.out);
}

TEST(HostileTest, HundredThousandEntriesInByteOrder) {
  // Decimal names in a scrambled order, whose byte order is not their
  // numeric order, and a few names that sort by unsigned byte value.
  // All but two are hard links, which are much quicker to make than files
  // (an inode takes at most 65,000 links).
  TempDir dir;
  std::vector<std::string> names = {"Z", "a", "\xc3\xa9", "\x7f"};
  for (int i = 0; names.size() < 100000; ++i) names.push_back(std::to_string(i * 7919L % 99996));
  Create(dir / names[0], kNote);
  Create(dir / names[1], kNote);
  for (size_t i = 2; i < names.size(); ++i) {
    ASSERT_EQ(0, link((dir / names[i % 2]).c_str(), (dir / names[i]).c_str()))
        << names[i] << ": " << std::strerror(errno);
  }
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned
  std::string want = kCsvHeading;
  for (const std::string& name : names) want += Row(name);
  RunResult r = Csv(dir);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // Compared as a whole; on a difference, only where it starts is shown.
  EXPECT_EQ(std::string::npos, testing_util::FirstDifference(r.out, want))
      << "output of " << r.out.size() << " bytes, want " << want.size();
}

TEST(HostileTest, NulBytes) {
  TempDir dir;
  Create(dir / "zeros", std::string(1 << 20, '\0'));
  // A long line of NULs is skipped; NULs inside an annotation are text.
  Create(dir / "zeros-note", std::string(100000, '\0') + "\n" + std::string(100, '\0') +
                                 TodoLine("dev) a") + std::string(1, '\0') +
                                 "b 2016-05-13T18:54 2" + std::string(3, '\0') + "\n");
  RunResult r = Csv(dir);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(kCsvHeading + Row("zeros-note", std::string("a\0b", 3)), r.out);
}

TEST(HostileTest, SparseGigabyteFile) {
  // 1 GiB that is nearly all hole: one line of NULs far over the line
  // limit, then the annotation as the last line, with no line feed.
  constexpr off_t kSize = off_t{1} << 30;
  TempDir dir;
  const std::string tail = "\n" + kNote;
  int fd = open((dir / "sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, kSize));
  ASSERT_EQ(static_cast<ssize_t>(tail.size()),
            pwrite(fd, tail.data(), tail.size(), kSize - static_cast<off_t>(tail.size())));
  close(fd);
  RunResult r = Csv(dir);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(kCsvHeading + Row("sparse"), r.out);
}

TEST(HostileTest, LinesAroundTheLimit) {
  // Each line holds an annotation. Only the first, of exactly 65,535 bytes
  // before its line feed, is within the limit; the lines of 65,536 and of
  // 10,000,000 bytes are skipped, and the short line after them is read.
  TempDir dir;
  auto pad = [](size_t size) { return std::string(size - kNote.size(), 'x'); };
  const std::string after = TodoLine("dev) after 2016-05-13T18:54 3");
  Create(dir / "long", pad(65535) + kNote + "\n" +      // annotation at its end
                           kNote + pad(65536) + "\n" +  // at its start
                           kNote + pad(10000000 - kNote.size()) + kNote + "\n" + after + "\n");
  RunResult r = Csv(dir);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(kCsvHeading + Row("long") + "dev,long,after," + kTime + ",3\n", r.out);
}

TEST(HostileTest, InvalidUtf8InNamesAndLines) {
  // Latin-1 bytes in the file name, the user and the message, and two bytes
  // that begin no UTF-8 sequence at all. The CSV passes every byte on; the
  // JSON puts U+FFFD in place of each byte that is not valid UTF-8.
  TempDir dir;
  Create(dir / "caf\xe9.txt", "TODO(d\xe9v) caf\xe9 \xfe\xfd 2016-05-13T18:54 2\n");
  RunResult csv = Csv(dir);
  EXPECT_EQ(0, csv.status) << csv.err;
  EXPECT_EQ(kCsvHeading + "d\xe9v,caf\xe9.txt,caf\xe9 \xfe\xfd," + kTime + ",2\n", csv.out);

  RunResult json = RunQuillmarkAs(dir.path(), {"export", "json"}, {});
  EXPECT_EQ(0, json.status) << json.err;
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  EXPECT_EQ("\nquillmark export: json\n\n{\"todos\":[{\"user\":\"d" + r + "v\",\"file\":\"caf" + r +
                ".txt\",\"message\":\"caf" + r + " " + r + r +
                "\",\"timestamp\":\"2016-05-13T18:54:00Z\",\"priority\":2}]}\n",
            json.out);
}

TEST(HostileTest, CarriageReturnsAloneMakeOneLine) {
  // CR alone ends no line: the two annotations are one line, matched once,
  // with the greedy user running to the last ")" and the last timestamp.
  TempDir dir;
  Create(dir / "cr",
         TodoLine("dev) a 2016-05-13T18:54 1\r") + TodoLine("dev) b 2016-05-14T09:30 2\r"));
  RunResult r = Csv(dir);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(kCsvHeading + "\"dev) a 2016-05-13T18:54 1\r" +
                TodoLine("dev\",cr,b,2016-05-14 09:30:00 +0000 UTC,2\n"),
            r.out);
}

// Binds a UNIX socket at `path`, as a server does; false where it cannot.
bool MakeSocket(const std::string& path) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

TEST(HostileTest, PipesAndDevicesYieldNothing) {
  // Entries that a blocking open or read would wait on, never finish
  // reading, or fail to open (a device with no driver), beside one file
  // with an annotation: they must be left alone, never read, and the run
  // must end with that file's row. Each case makes
  // its entries in the tree and returns "" or why it cannot; it may leave a
  // descriptor in *held for the time of the run.
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&, int* held)> make;
  };
  const Case kCases[] = {
      {"named pipes",
       // One pipe has no writer; another has a writer that never writes, so
       // a blocking read would wait for ever. A link leads to the second
       // one too.
       [](const TempDir& d, int* held) -> std::string {
         if (mkfifo((d / "a-fifo").c_str(), 0644) != 0 ||
             mkfifo((d / "a-held").c_str(), 0644) != 0 ||
             symlink("a-held", (d / "a-link").c_str()) != 0) {
           return std::strerror(errno);
         }
         *held = open((d / "a-held").c_str(), O_RDWR);  // does not wait for a reader
         return *held >= 0 ? "" : std::strerror(errno);
       }},
      {"link to an endless device",
       // /dev/zero never ends.
       [](const TempDir& d, int*) -> std::string {
         return symlink("/dev/zero", (d / "a-zero").c_str()) == 0 ? "" : std::strerror(errno);
       }},
      {"device nodes",
       // Like /dev/null and /dev/zero, and one with no driver, whose open
       // fails as an overlay's whiteout's does.
       [](const TempDir& d, int*) -> std::string {
         if (mknod((d / "a-null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
             mknod((d / "a-zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0 ||
             mknod((d / "a-none").c_str(), S_IFCHR | 0666, makedev(0, 0)) != 0) {
           return std::strerror(errno);
         }
         return "";
       }},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    int held = -1;
    const std::string cannot = c.make(dir, &held);
    if (!cannot.empty()) {
      // Making device nodes needs rights a test may not have.
      std::printf("skipped %s: %s\n", c.what, cannot.c_str());
      if (held >= 0) close(held);
      continue;
    }
    Create(dir / "b.txt", kNote);
    RunResult r = Csv(dir, {.timeoutSeconds = 20});
    if (held >= 0) close(held);
    EXPECT_EQ(0, r.status) << c.what << " (128 + SIGALRM is " << 128 + SIGALRM << "): " << r.err;
    EXPECT_EQ("", r.err) << c.what;
    EXPECT_EQ(kCsvHeading + Row("b.txt"), r.out) << c.what;
  }
}

TEST(HostileTest, SocketsYieldNothing) {
  // A dev server's socket, a database's, and links to one, beside a file
  // with an annotation: a socket does not open, and must not end the run.
  struct Case {
    const char* what;
    std::vector<std::string> sockets;
    bool link;  // a-link leads to the first socket
  };
  const Case kCases[] = {
      {"server socket", {"tmp/sockets/srv.sock"}, false},
      {"database socket", {".s.PGSQL.5432"}, false},
      {"link to a socket", {"tmp/sockets/srv.sock"}, true},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    Create(dir / "b.txt", kNote);
    ASSERT_EQ(0, mkdir((dir / "tmp").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir / "tmp/sockets").c_str(), 0755));
    for (const std::string& s : c.sockets) {
      ASSERT_TRUE(MakeSocket(dir / s)) << c.what;
    }
    if (c.link) {
      ASSERT_EQ(0, symlink(c.sockets[0].c_str(), (dir / "a-link").c_str()));
    }
    RunResult parse = RunQuillmarkAs(dir.path(), {"parse", "by-file"}, {});
    EXPECT_EQ(0, parse.status) << c.what << ": " << parse.err;
    EXPECT_NE(std::string::npos, parse.out.find("b.txt")) << c.what;
    RunResult csv = Csv(dir, {.timeoutSeconds = 20});
    EXPECT_EQ(0, csv.status) << c.what << ": " << csv.err;
    EXPECT_EQ("", csv.err) << c.what;
    EXPECT_EQ(kCsvHeading + Row("b.txt"), csv.out) << c.what;
  }
}

TEST(HostileTest, EntryChangedBetweenWalkAndOpen) {
  // The walk lists "b/victim" (or the directory "b") as it is; just before
  // it is opened, the test removes it or puts something else in its place.
  struct Case {
    const char* what;
    const char* victim;
    std::function<void(const TempDir&)> change;
    bool ok;
    std::string err;
    std::vector<std::string> files;
  };
  const Case kCases[] = {
      {"file removed",
       "b/victim",
       [](const TempDir& d) { unlink((d / "b/victim").c_str()); },
       false,
       "open b/victim: no such file or directory",
       {}},
      {"directory removed",
       "b",
       [](const TempDir& d) {
         std::error_code ec;
         std::filesystem::remove_all(d / "b", ec);
       },
       false,
       "open b: no such file or directory",
       {}},
      {"file replaced by a pipe",
       "b/victim",
       [](const TempDir& d) {
         unlink((d / "b/victim").c_str());
         mkfifo((d / "b/victim").c_str(), 0644);
       },
       true,
       "",
       {"a/f", "c"}},
      {"file replaced by a directory",
       "b/victim",
       [](const TempDir& d) {
         unlink((d / "b/victim").c_str());
         mkdir((d / "b/victim").c_str(), 0755);
       },
       true,
       "",
       {"a/f", "c"}},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    testing_util::MakeTree(dir.path(), {{"a/f", kNote}, {"b/victim", kNote}, {"c", kNote}});
    quillmark::SearchOptions options = testing_util::SearchOf(dir.path());
    options.beforeOpen = [&](const std::string& path) {
      if (path == c.victim) c.change(dir);
    };
    ChildSearch got = testing_util::SearchInChild(options, 20);
    ASSERT_TRUE(got.finished) << c.what << ": the search blocked";
    EXPECT_EQ(0, got.status) << c.what;
    EXPECT_EQ(c.ok, got.ok) << c.what;
    EXPECT_EQ(c.err, got.err) << c.what;
    EXPECT_EQ(c.files, got.files) << c.what;
  }
}

TEST(HostileTest, FileReplacedByLinkBeforeItsOpen) {
  // The walk lists b/victim as a regular file; just before its open, a link
  // takes its place. It is treated as a link listed there: a device it
  // leads to is not opened, a pipe not waited on, a file read.
  struct Case {
    const char* what;
    // Makes what the link leads to, outside the walk; "" or why it cannot.
    std::function<std::string(const TempDir&)> make;
    std::vector<std::string> files;
  };
  const Case kCases[] = {
      // Reading /dev/zero would never end.
      {"endless device",
       [](const TempDir& d) -> std::string {
         return symlink("/dev/zero", (d / "target").c_str()) == 0 ? "" : std::strerror(errno);
       },
       {"a/f", "c"}},
      // A device without a driver (like an overlay's whiteout): its open
      // fails with ENXIO, which would end the run.
      {"device whose open fails",
       [](const TempDir& d) -> std::string {
         return mknod((d / "target").c_str(), S_IFCHR | 0666, makedev(0, 0)) == 0
                    ? ""
                    : std::strerror(errno);
       },
       {"a/f", "c"}},
      // No writer: a blocking open would wait for ever.
      {"named pipe",
       [](const TempDir& d) -> std::string {
         return mkfifo((d / "target").c_str(), 0644) == 0 ? "" : std::strerror(errno);
       },
       {"a/f", "c"}},
      {"file",
       [](const TempDir& d) -> std::string {
         testing_util::WriteFile(d / "target", TodoLine("dev) other 2016-05-13T18:54 2\n"));
         return "";
       },
       {"a/f", "b/victim", "c"}},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    testing_util::MakeTree(dir / "tree", {{"a/f", kNote}, {"b/victim", kNote}, {"c", kNote}});
    const std::string cannot = c.make(dir);
    if (!cannot.empty()) {
      // Making device nodes needs rights a test may not have.
      std::printf("skipped %s: %s\n", c.what, cannot.c_str());
      continue;
    }
    ASSERT_EQ(0, symlink((dir / "target").c_str(), (dir / "link").c_str()));
    quillmark::SearchOptions options = testing_util::SearchOf(dir / "tree");
    options.beforeOpen = [&](const std::string& path) {
      if (path == "b/victim") rename((dir / "link").c_str(), (dir / "tree/b/victim").c_str());
    };
    ChildSearch got = testing_util::SearchInChild(options, 20);
    ASSERT_TRUE(got.finished) << c.what << ": the search blocked";
    EXPECT_EQ(0, got.status) << c.what;
    EXPECT_TRUE(got.ok) << c.what << ": " << got.err;
    EXPECT_EQ(c.files, got.files) << c.what;
  }
}

TEST(HostileTest, DirectoryReplacedWhileClosed) {
  // P is listed, then closed while the walk is deep below P/a, where each
  // level waits on a second subdirectory and so stays open until the
  // descriptors run out. Just before P/b is opened, P is replaced: P must
  // be opened again to reach P/b, and what is there now must not be taken
  // for it.
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> replace;
    std::string err;
    std::string otherErr = "";  // what some systems say instead
  };
  const Case kCases[] = {
      {"by a link to it",
       [](const TempDir& d) {
         ASSERT_EQ(0, rename((d / "P").c_str(), (d / "P.old").c_str()));
         ASSERT_EQ(0, symlink("P.old", (d / "P").c_str()));
       },
       // Linux refuses a link opened as a directory without following as
       // not a directory.
       "open P: not a directory", "open P: too many levels of symbolic links"},
      {"by another directory",
       [](const TempDir& d) {
         rename((d / "P").c_str(), (d / "P.old").c_str());
         testing_util::WriteFile(d / "P/b/f",
                                 "TODO(eve) not in the tree listed 2016-05-13T18:54 2\n");
       },
       "open P: directory replaced during the walk"},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    std::string deep = "P/a";
    for (int level = 0; level < 40; ++level) {
      testing_util::WriteFile(dir / (deep + "/y/f"), kNote);
      deep += "/x";
    }
    testing_util::WriteFile(dir / "P/b/f", kNote);
    quillmark::SearchOptions options = testing_util::SearchOf(dir.path(), 1);
    bool replaced = false;
    options.beforeOpen = [&](const std::string& path) {
      if (path == "P/b" && !replaced) c.replace(dir);
      replaced = replaced || path == "P/b";
    };
    ChildSearch got = testing_util::SearchInChild(options, 20, 16);
    ASSERT_TRUE(got.finished) << c.what << ": the search blocked";
    EXPECT_EQ(0, got.status) << c.what;
    EXPECT_FALSE(got.ok) << c.what;
    if (got.err != c.otherErr) {
      EXPECT_EQ(c.err, got.err) << c.what;
    }
  }
}

// Binds a Unix socket at `path`; the socket file stays after the close.
TEST(HostileTest, EntriesThatCannotBeOpenedOrReadEndTheRun) {
  // Each tree holds one entry that cannot be opened or read, after a
  // readable file with an annotation: the run ends with the fatal line
  // naming it, parse prints nothing and export only its heading.
  struct Case {
    const char* what;
    std::function<bool(const TempDir&)> make;
    std::string err;
  };
  const Case kCases[] = {
      {"dangling link", [](const TempDir& d) { return symlink("nowhere", (d / "b").c_str()) == 0; },
       "open b: no such file or directory"},
      {"link loop",
       [](const TempDir& d) {
         return symlink("c", (d / "b").c_str()) == 0 && symlink("b", (d / "c").c_str()) == 0;
       },
       "open b: too many levels of symbolic links"},
      {"link to itself", [](const TempDir& d) { return symlink("b", (d / "b").c_str()) == 0; },
       "open b: too many levels of symbolic links"},
      // Reading the process's own memory at offset 0 fails, as a failing
      // disk does.
      {"file whose read fails",
       [](const TempDir& d) { return symlink("/proc/self/mem", (d / "b").c_str()) == 0; },
       "read b: input/output error"},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    Create(dir / "a.txt", kNote);
    ASSERT_TRUE(c.make(dir)) << c.what << ": " << std::strerror(errno);
    RunResult parse = RunQuillmarkAs(dir.path(), {"parse", "by-file"}, {});
    EXPECT_EQ(1, parse.status) << c.what;
    EXPECT_EQ("", parse.out) << c.what;
    EXPECT_EQ(c.err + "\n", StripLogPrefix(parse.err)) << c.what << ": " << parse.err;
    RunResult csv = Csv(dir);
    EXPECT_EQ(1, csv.status) << c.what;
    EXPECT_EQ(kCsvHeading, csv.out) << c.what;
    EXPECT_EQ(c.err + "\n", StripLogPrefix(csv.err)) << c.what << ": " << csv.err;
  }
}

TEST(HostileTest, RemovedWorkingDirectory) {
  if (testing_util::kEmulator) {
    GTEST_SKIP() << testing_util::kEmulator
                 << " lists a removed working directory as an empty one";
  }
  // The working directory is removed before the run: it opens, but its
  // entries cannot be read. That ends the run too; an empty report would
  // say that the tree holds no annotation.
  struct Case {
    const char* command;
    const char* option;
    std::string out;
  };
  const Case kCases[] = {{"parse", "by-file", ""}, {"export", "csv", kCsvHeading}};
  TempDir dir;
  RunAs as;
  as.binary = "/bin/sh";
  for (const Case& c : kCases) {
    RunResult r =
        RunQuillmarkAs(dir.path(),
                       {"-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" $1 $2",
                        QUILLMARK_BINARY, c.command, c.option},
                       as);
    EXPECT_EQ(1, r.status) << c.command << ": " << r.err;
    EXPECT_EQ(c.out, r.out) << c.command;
    EXPECT_EQ("read .: no such file or directory\n", StripLogPrefix(r.err))
        << c.command << ": " << r.err;
  }
}

TEST(HostileTest, UnreadableEntries) {
  // Root reads everything, so as root the binary runs as nobody. The tree
  // is made readable for everyone except the entries each case takes
  // rights from.
  RunAs as;
  as.switchUser = geteuid() == 0;
  // A copy of the binary that the user nobody can reach, whatever the
  // rights on the build tree.
  TempDir bin;
  as.binary = bin / "quillmark";
  std::error_code ec;
  std::filesystem::copy_file(QUILLMARK_BINARY, as.binary, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_EQ(0, chmod(bin.path().c_str(), 0755));
  ASSERT_EQ(0, chmod(as.binary.c_str(), 0755));
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, mode_t>> modes;
    std::string err;  // "" when the run succeeds
  };
  const Case kCases[] = {
      {"nothing taken away", {}, ""},
      {"file without read right", {{"b.txt", 0200}}, "open b.txt: permission denied"},
      {"directory without rights", {{"d", 0}}, "open d: permission denied"},
      {"directory that cannot be listed", {{"d", 0311}}, "open d: permission denied"},
      {"directory that cannot be searched", {{"d", 0644}}, "open d/e: permission denied"},
      {"directory below without rights", {{"d/e", 0}}, "open d/e: permission denied"},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    testing_util::MakeTree(dir.path(), {{"a.txt", kNote}, {"b.txt", kNote}, {"d/e/f", kNote}});
    for (const char* d : {"", "/d", "/d/e"}) chmod((dir.path() + d).c_str(), 0755);
    for (const char* f : {"/a.txt", "/b.txt", "/d/e/f"}) chmod((dir.path() + f).c_str(), 0644);
    for (const auto& [path, mode] : c.modes) ASSERT_EQ(0, chmod((dir / path).c_str(), mode));
    RunResult r = RunQuillmarkAs(dir.path(), {"export", "csv"}, as);
    if (r.status == testing_util::kCannotSwitchUser) GTEST_SKIP() << "cannot run as nobody";
    if (c.err.empty()) {
      EXPECT_EQ(0, r.status) << c.what << ": " << r.err;
      EXPECT_EQ(kCsvHeading + Row("a.txt") + Row("b.txt") + Row("d/e/f"), r.out) << c.what;
    } else {
      EXPECT_EQ(1, r.status) << c.what;
      EXPECT_EQ(kCsvHeading, r.out) << c.what;
      EXPECT_EQ(c.err + "\n", StripLogPrefix(r.err)) << c.what << ": " << r.err;
    }
  }
}

}  // namespace
