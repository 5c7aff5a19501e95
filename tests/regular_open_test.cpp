// Only regular files are ever opened to be read: every form of
// OpenRegularFileAt refuses devices, named pipes, sockets and directories,
// and links to them, without opening them, keeps its descriptors to what it
// says it holds, and steps down where /proc is missing; and a walk whose
// entries are swapped for such nodes just before their open, once or in a
// loop, yields nothing for them and still succeeds.
//
// A device node with no driver (0:0, as an overlay's whiteout) shows an
// open at once: opening it fails with "no such device or address".

#include "os/regular_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "search/search.h"
#include "test_util.h"
#include "testing/search_options.h"

namespace {

using quillmark::FileHandle;
using quillmark::FileStatus;
using quillmark::RegularOpenForm;
using quillmark::SysError;
using testing_util::TempDir;
using testing_util::TodoLine;

const std::string kNote = TodoLine("dev) fix it 2016-05-13T18:54 2");

// "" when a device node with no driver was made at `path`, or why not.
std::string MakeNode(const std::string& path) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(0, 0)) == 0 ? "" : std::strerror(errno);
}

bool MakeSocket(const std::string& path) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The lowest free descriptor: the same before and after a call that leaks
// none.
int LowestFree() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

// Puts the form the system does best back when a test is done.
struct BestFormAfter {
  ~BestFormAfter() { quillmark::UseRegularOpenForm(RegularOpenForm::kRegularFlag); }
};

const RegularOpenForm kForms[] = {RegularOpenForm::kRegularFlag, RegularOpenForm::kPathHandle,
                                  RegularOpenForm::kStatByName};

TEST(RegularOpenTest, EveryFormOpensRegularFilesAlone) {
  TempDir dir;
  testing_util::WriteFile(dir / "file", "abc");
  ASSERT_EQ(0, symlink("file", (dir / "link").c_str()));
  ASSERT_EQ(0, mkdir((dir / "dir").c_str(), 0755));
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0644));
  ASSERT_TRUE(MakeSocket(dir / "sock"));
  ASSERT_EQ(0, symlink("sock", (dir / "sock-link").c_str()));
  ASSERT_EQ(0, symlink("nowhere", (dir / "dangling").c_str()));
  ASSERT_EQ(0, symlink("loop", (dir / "loop").c_str()));
  const std::string noNode = MakeNode(dir / "node");
  if (noNode.empty()) {
    ASSERT_EQ(0, symlink("node", (dir / "node-link").c_str()));
  } else {
    std::printf("no device nodes: %s\n", noNode.c_str());
  }
  using enum SysError::Kind;
  struct Case {
    const char* name;
    bool opened;
    SysError::Kind error;
  };
  const Case kCases[] = {
      {"file", true, kNone},  {"link", true, kNone},       {"dir", false, kNone},
      {"fifo", false, kNone}, {"sock", false, kNone},      {"sock-link", false, kNone},
      {"node", false, kNone}, {"node-link", false, kNone}, {"dangling", false, kNotFound},
      {"loop", false, kLink},
  };
  BestFormAfter restore;
  FileHandle top;
  ASSERT_FALSE(quillmark::OpenDirectoryPath(dir.path(), &top));
  FileStatus real;
  ASSERT_FALSE(quillmark::StatEntry(top, "file", false, &real));
  for (RegularOpenForm form : kForms) {
    const RegularOpenForm taken = quillmark::UseRegularOpenForm(form);
    if (taken != form) {
      std::printf("form %d not here, %d instead\n", static_cast<int>(form),
                  static_cast<int>(taken));
    }
    for (const Case& c : kCases) {
      if (!noNode.empty() && std::strncmp(c.name, "node", 4) == 0) continue;
      const std::string what = std::string(c.name) + ", form " + std::to_string(int(taken));
      const int lowest = LowestFree();
      FileHandle file;
      FileStatus st;
      const SysError err = quillmark::OpenRegularFileAt(top, c.name, &file, &st);
      EXPECT_EQ(c.error, err.kind) << what << ": " << quillmark::ErrorText(err);
      ASSERT_EQ(c.opened, file.IsOpen()) << what;
      if (c.opened) {
        EXPECT_EQ(quillmark::EntryType::kRegular, st.type) << what;
        EXPECT_EQ(3u, st.size) << what;
        EXPECT_EQ(real.inode, st.inode) << what;
        char buf[8];
        SysError readError;
        EXPECT_EQ(3, quillmark::ReadSome(file, buf, sizeof buf, &readError)) << what;
        file.Close();
      }
      EXPECT_EQ(lowest, LowestFree()) << what << ": a descriptor was left open";
    }
  }
}

// Runs body() in a child process and returns its exit status, or -1.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(RegularOpenTest, EachFormHoldsTheDescriptorsItSays) {
  // With one descriptor free, a form that holds two while it opens fails
  // for want of descriptors; the others open the file.
  TempDir dir;
  testing_util::WriteFile(dir / "file", "abc");
  BestFormAfter restore;
  for (RegularOpenForm form : kForms) {
    const RegularOpenForm taken = quillmark::UseRegularOpenForm(form);
    const int needs = quillmark::RegularFileOpenDescriptors();
    EXPECT_EQ(taken == RegularOpenForm::kPathHandle ? 2 : 1, needs);
    const int status = InChild([&] {
      FileHandle top;
      if (quillmark::OpenDirectoryPath(dir.path(), &top)) return 10;
      // Fill the table but one.
      std::vector<int> held;
      for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
      close(held.back());
      FileHandle file;
      FileStatus st;
      const SysError err = quillmark::OpenRegularFileAt(top, "file", &file, &st);
      if (needs == 1) return !err && file.IsOpen() ? 0 : 11;
      return err.kind == SysError::Kind::kNoDescriptors ? 0 : 12;
    });
    EXPECT_EQ(0, status) << "form " << static_cast<int>(taken);
  }
}

TEST(RegularOpenTest, WithoutProcTheHandleFormStepsDownToStatByName) {
  // In a mount namespace of its own without /proc, the child asks for the
  // form that reopens a bare path through /proc: the open must still
  // succeed, by name, from then on, and still refuse a device node.
  TempDir dir;
  testing_util::WriteFile(dir / "file", "abc");
  const bool node = MakeNode(dir / "node").empty();
  const int status = InChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        umount2("/proc", MNT_DETACH) != 0) {
      return 77;
    }
    if (quillmark::UseRegularOpenForm(RegularOpenForm::kPathHandle) !=
        RegularOpenForm::kPathHandle) {
      return 77;  // the portable build has the last form alone
    }
    FileHandle top, file;
    FileStatus st;
    if (quillmark::OpenDirectoryPath(dir.path(), &top)) return 10;
    if (quillmark::OpenRegularFileAt(top, "file", &file, &st) || !file.IsOpen()) return 11;
    if (quillmark::RegularOpenFormInUse() != RegularOpenForm::kStatByName) return 12;
    if (quillmark::RegularFileOpenDescriptors() != 1) return 13;
    FileHandle none;
    if (node && (quillmark::OpenRegularFileAt(top, "node", &none, &st) || none.IsOpen())) {
      return 14;
    }
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no mount namespace without /proc here";
  EXPECT_EQ(0, status);
}

// The paths a search of `options` found records in; "" in *err, or why it
// failed.
std::vector<std::string> Found(const quillmark::SearchOptions& options, std::string* err) {
  quillmark::TodoList list;
  err->clear();
  std::vector<std::string> files;
  if (!quillmark::search(&list, err, options)) return files;
  for (const quillmark::Todo& t : list) files.push_back(std::string(t.File()));
  return files;
}

TEST(RegularOpenTest, EntryOrLinkTargetSwappedForANodeBeforeItsOpen) {
  // b/victim is listed, then just before its open it, or the file a link
  // there leads to, is replaced by something that must not be opened. The
  // run succeeds without it, on one thread and on several.
  struct Case {
    const char* what;
    bool link;  // b/victim is a link to ../../target
    std::function<std::string(const std::string& path)> make;
  };
  const Case kCases[] = {
      {"file replaced by a device node", false, MakeNode},
      {"file replaced by a socket", false,
       [](const std::string& p) { return MakeSocket(p) ? "" : std::strerror(errno); }},
      {"link's target replaced by a device node", true, MakeNode},
      {"link's target replaced by a socket", true,
       [](const std::string& p) { return MakeSocket(p) ? "" : std::strerror(errno); }},
  };
  for (const Case& c : kCases) {
    for (int threads : {1, 4}) {
      TempDir dir;
      testing_util::MakeTree(dir / "tree", {{"a/f", kNote}, {"c", kNote}});
      const std::string victim = c.link ? dir / "target" : dir / "tree/b/victim";
      testing_util::WriteFile(victim, kNote);
      if (c.link) {
        ASSERT_EQ(0, mkdir((dir / "tree/b").c_str(), 0755));
        ASSERT_EQ(0, symlink("../../target", (dir / "tree/b/victim").c_str()));
      }
      quillmark::SearchOptions options = testing_util::SearchOf(dir / "tree", threads);
      std::string cannot;
      options.beforeOpen = [&](const std::string& path) {
        if (path != "b/victim") return;
        unlink(victim.c_str());
        cannot = c.make(victim);
      };
      std::string err;
      const std::vector<std::string> files = Found(options, &err);
      if (!cannot.empty()) GTEST_SKIP() << c.what << ": " << cannot;
      EXPECT_EQ("", err) << c.what << ", " << threads << " threads";
      EXPECT_EQ(std::vector<std::string>({"a/f", "c"}), files) << c.what;
    }
  }
}

TEST(RegularOpenTest, NodesSwappedInALoopAreNeverOpened) {
  // While searches run one after another, another thread swaps a file
  // with a device node, over and over: an entry of the tree itself, and
  // the target of a link in the tree. No search may fail; each finds the
  // other file, and the swapped ones when they were files at their open.
  if (quillmark::RegularOpenFormInUse() == RegularOpenForm::kStatByName) {
    // A node swapped in between its stat and its open is opened there, as
    // the README says: nothing to promise.
    GTEST_SKIP() << "files are looked at by name before their open here";
  }
  TempDir dir;
  testing_util::MakeTree(dir / "tree", {{"a", kNote}, {"entry", kNote}});
  testing_util::WriteFile(dir / "target", kNote);
  ASSERT_EQ(0, symlink("../target", (dir / "tree/link").c_str()));
  const std::string cannot = MakeNode(dir / "spare-entry");
  if (!cannot.empty()) GTEST_SKIP() << "no device nodes: " << cannot;
  ASSERT_EQ("", MakeNode(dir / "spare-target"));
  auto swap = [&](const char* a, const char* b) {
    return renameat2(AT_FDCWD, (dir / a).c_str(), AT_FDCWD, (dir / b).c_str(), RENAME_EXCHANGE);
  };
  if (swap("tree/entry", "spare-entry") != 0) GTEST_SKIP() << "no exchange: " << strerror(errno);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done.load()) {
      swap("tree/entry", "spare-entry");
      swap("target", "spare-target");
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int runs = 0, failed = 0;
  std::string firstError;
  while (std::chrono::steady_clock::now() < end && runs < 20000) {
    std::string err;
    const std::vector<std::string> files =
        Found(testing_util::SearchOf(dir / "tree", 1 + runs % 2), &err);
    ++runs;
    if (!err.empty() || files.empty() || files.front() != "a") {
      if (failed++ == 0) firstError = err;
    }
  }
  done = true;
  swapper.join();
  EXPECT_EQ(0, failed) << "of " << runs << " runs; the first: " << firstError;
}

}  // namespace
