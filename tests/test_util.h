#pragma once

// Helpers shared by the tests: scratch directories, small trees, and runs of
// the built binary with its streams captured.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_util {

/// The emulator that a cross-built binary runs under (qemu-user, which
/// needs threads, stack and address space of its own beside the program's),
/// or null for a native build.
#ifdef QUILLMARK_EMULATOR
inline constexpr const char* kEmulator = QUILLMARK_EMULATOR;
#else
inline constexpr const char* kEmulator = nullptr;
#endif

/// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quillmark-test-XXXXXX";
    char* made = mkdtemp(tmpl.data());
    if (made) path_ = made;
  }
  ~TempDir() {
    if (path_.empty()) return;
    // Make everything removable again (tests take rights away).
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

/// Writes `content` to `path`, creating the parent directories.
inline void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::path p(path);
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

/// "TODO(" followed by `rest`, put together at run time. quillmark must run
/// clean over its own tree, build output included. In an object file the
/// text of a string literal runs on, past its NUL, into the literals placed
/// after it, up to the next LF: a literal holding "TODO(" and a user with
/// no LF after them can meet the timestamp-like text of another literal
/// (a long form such as "2016-05-13 18:54:00") and make a line that stops a
/// run. So tests write such text, and every line that stops a run, as
/// TodoLine("dev) x 2016-05-13 18:54 2"); text with an LF after its last
/// "TODO(" may stay a literal.
inline std::string TodoLine(std::string_view rest) {
  std::string line = "TODO";
  line += '(';
  line += rest;
  return line;
}

/// Makes files below `root` from (relative path, content) pairs.
inline void MakeTree(const std::string& root,
                     const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [rel, content] : files) WriteFile(root + "/" + rel, content);
}

/// An argument list for failure messages: "[parse][-d]".
inline std::string Shown(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& arg : args) shown += "[" + arg + "]";
  return shown;
}

/// Bytes for failure messages: TAB as \t, LF as \n, other control bytes
/// and bytes from 0x7F as \xHH, the rest as they are.
inline std::string ShowBytes(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (unsigned char c : s) {
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

/// The fatal-log line without its local date and time prefix
/// ("YYYY/MM/DD HH:MM:SS "), or "" when `err` is not one such line.
inline std::string StripLogPrefix(const std::string& err) {
  if (err.size() < 21 || err[4] != '/' || err[7] != '/' || err[10] != ' ' || err[13] != ':' ||
      err[16] != ':' || err[19] != ' ' || err.back() != '\n' || err.find('\n') != err.size() - 1) {
    return "";
  }
  return err.substr(20);
}

/// Reads the pipes `outFd` and `errFd` into result->out and result->err
/// until both end, then closes them. They may be non-blocking.
inline void ReadToEnd(int outFd, int errFd, RunResult* result) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result->out, &result->err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

/// How RunQuillmarkAs starts the binary.
struct RunAs {
  /// When true, the child drops its supplementary groups and takes `gid`
  /// and `uid` before it starts the binary; only root can do that.
  bool switchUser = false;
  uid_t uid = 65534;  // nobody
  gid_t gid = 65534;
  /// SIGALRM ends the binary after this many seconds, so a run that blocks
  /// ends with status 128 + SIGALRM instead of hanging the test.
  unsigned timeoutSeconds = 60;
  /// The binary to run.
  std::string binary = QUILLMARK_BINARY;
  /// When not empty, standard output goes to this file (for example
  /// /dev/full) instead of being captured.
  std::string stdoutPath = "";
  /// When not negative, the binary starts with a limit of
  /// kInheritedLimit descriptors (soft and hard), all of them open but
  /// this many: as if its parent left it little room.
  int freeDescriptors = -1;
};

/// The descriptor limit of RunAs::freeDescriptors.
inline constexpr int kInheritedLimit = 4096;

/// The status RunQuillmarkAs gives when the child could not switch user, or
/// could not enter `dir` as that user.
inline constexpr int kCannotSwitchUser = 126;

/// Runs the built quillmark in `dir` with `args` as `as` says, with its
/// standard output and standard error captured.
inline RunResult RunQuillmarkAs(const std::string& dir, const std::vector<std::string>& args,
                                const RunAs& as) {
  RunResult result;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    if (as.stdoutPath.empty()) {
      dup2(outPipe[1], 1);
    } else {
      int fd = open(as.stdoutPath.c_str(), O_WRONLY);
      if (fd < 0) _exit(127);
      dup2(fd, 1);
    }
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    if (as.switchUser &&
        (setgroups(0, nullptr) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0)) {
      _exit(kCannotSwitchUser);
    }
    if (chdir(dir.c_str()) != 0) _exit(as.switchUser ? kCannotSwitchUser : 127);
    if (as.freeDescriptors >= 0) {
      // Every number below the limit open, then the highest ones closed.
      const rlimit limit = {kInheritedLimit, kInheritedLimit};
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
      for (int fd = 3; fd < kInheritedLimit; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && dup2(null, fd) != fd) _exit(127);
      }
      for (int k = 1; k <= as.freeDescriptors; ++k) close(kInheritedLimit - k);
    }
    std::vector<char*> argv;
    std::string bin = as.binary;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The alarm stays set across exec.
    alarm(as.timeoutSeconds);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  ReadToEnd(outPipe[0], errPipe[0], &result);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

/// Runs the built quillmark in `dir` with `args`, its streams captured. When
/// `stdoutPath` is given, standard output goes to that file instead.
inline RunResult RunQuillmark(const std::string& dir, const std::vector<std::string>& args,
                              const std::string& stdoutPath = "") {
  RunAs as;
  as.stdoutPath = stdoutPath;
  return RunQuillmarkAs(dir, args, as);
}

}  // namespace testing_util
