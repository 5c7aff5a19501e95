// The helpers of test_util.h that need the system, for POSIX: the built
// binary started with fork and exec, its streams read through pipes with
// poll.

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

#include "test_util.h"

namespace testing_util {

void RemoveTree(const std::string& path) {
  // Rights given back first (tests take them away); rm, unlike
  // std::filesystem, removes trees deeper than PATH_MAX.
  const std::string cmd = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

void SetEnvironment(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

bool MakeLink(const std::string& target, const std::string& path) {
  return symlink(target.c_str(), path.c_str()) == 0;
}

bool MakeFifo(const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }

bool SetMode(const std::string& path, unsigned mode) {
  return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool RunsAsRoot() { return geteuid() == 0; }

void ReadToEnd(int outFd, int errFd, RunResult* result) {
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

namespace {

// The child's side of RunQuillmarkAs, after fork: its streams, user,
// directory and limits set, then the binary started. Never returns.
[[noreturn]] void StartChild(const std::string& dir, const std::vector<std::string>& args,
                             const RunAs& as, const int outPipe[2], const int errPipe[2]) {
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
  if (as.switchUser && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(as.gid)) != 0 ||
                        setuid(static_cast<uid_t>(as.uid)) != 0)) {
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
  if (!as.noArguments) argv.push_back(bin.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The alarm stays set across exec.
  alarm(as.timeoutSeconds);
  if (as.noArguments) {
    char* envp[] = {nullptr};
    execve(bin.c_str(), argv.data(), envp);
  } else {
    execv(bin.c_str(), argv.data());
  }
  _exit(127);
}

}  // namespace

RunResult RunQuillmarkAs(const std::string& dir, const std::vector<std::string>& args,
                         const RunAs& as) {
  RunResult result;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) StartChild(dir, args, as, outPipe, errPipe);
  close(outPipe[1]);
  close(errPipe[1]);
  ReadToEnd(outPipe[0], errPipe[0], &result);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testing_util
