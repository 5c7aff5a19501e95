#pragma once

// A run of a program with one of its standard streams on a pseudo-terminal,
// for the tests of what reaches a terminal. Header-only and POSIX: only the
// tests that run the built tool on Linux and the like include it.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testing_util {

/// Runs `binary` with `args` in `dir` with the stream `stream` (1, standard
/// output, or 2, standard error) on a pseudo-terminal and the other one on
/// /dev/null, and returns what the terminal received ("no pty" where none
/// can be had). With `raw` the terminal is put in raw mode first, which
/// passes the bytes on as they are (no LF turned into CR LF). The run is
/// ended after 60 s.
inline std::string RunOnTerminal(const std::string& binary, const std::string& dir,
                                 const std::vector<std::string>& args, int stream, bool raw) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
  const std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0 || chdir(dir.c_str()) != 0) _exit(127);
    termios mode;
    if (raw && (tcgetattr(fd, &mode) != 0 || (cfmakeraw(&mode), tcsetattr(fd, TCSANOW, &mode)) != 0)) {
      _exit(127);
    }
    dup2(null, STDOUT_FILENO + STDERR_FILENO - stream);
    dup2(fd, stream);
    std::vector<char*> argv;
    std::string bin = binary;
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

}  // namespace testing_util
