/*
 * Forks a child that runs one search and writes its outcome into a pipe as lines of text. The
 * parent polls the pipe, takes end of file as the sign that the child is done, and only then
 * parses the text into the result. A child that stays silent for the whole time-out is killed, and
 * what it had sent so far is dropped.
 */
#include "testing/child_search.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace testing_util {

namespace {

// Fills the descriptor table but for its `count` highest numbers, above
// `keep` (the report's pipe), all of them below a soft limit of 256.
bool LeaveFree(int count, int keep) {
  constexpr int kLimit = 256;
  struct rlimit limit;
  // With `keep` at or above kLimit - count, the closing loop below would shut the report's pipe.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < kLimit || keep >= kLimit - count) {
    return false;
  }
  limit.rlim_cur = kLimit;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return false;
  for (int fd = 3; fd < kLimit; ++fd) {
    // Only closed numbers are filled, so the pipe and whatever was inherited stay as they are.
    if (fcntl(fd, F_GETFD) == -1 && dup2(null, fd) != fd) return false;
  }
  // A count of 2 closes 255 and 254.
  for (int k = 1; k <= count; ++k) close(kLimit - k);
  return null < kLimit - count;
}

}  // namespace

ChildSearch SearchInChild(const quillmark::SearchOptions& options, int timeoutSeconds,
                          rlim_t descriptors, int freeDescriptors) {
  ChildSearch result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    struct rlimit limit;
    if (descriptors != 0 && getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = descriptors;
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    }
    if (freeDescriptors >= 0 && !LeaveFree(freeDescriptors, fds[1])) _exit(4);
    quillmark::TodoList list;
    std::string err;
    bool ok = quillmark::search(&list, &err, options);
    // First "ok", or "error " and the error; then the file of each record.
    std::string report = (ok ? std::string("ok") : "error " + err) + "\n";
    for (const quillmark::Todo& t : list) report += std::string(t.File()) + "\n";
    if (write(fds[1], report.data(), report.size()) < 0) _exit(2);
    // _exit skips exit handlers and stdio buffers copied from the parent; the codes 2, 3 and 4
    // show in the wait status which step failed.
    _exit(0);
  }
  // While the parent held this write end, its read could not report end of file.
  close(fds[1]);
  std::string report;
  pollfd p = {fds[0], POLLIN, 0};
  for (;;) {
    if (poll(&p, 1, timeoutSeconds * 1000) <= 0) break;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      result.finished = true;
      break;
    }
    report.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (!result.finished) kill(pid, SIGKILL);
  // Reaps a killed child too, so that none is left as a zombie.
  waitpid(pid, &result.status, 0);
  if (!result.finished) return result;
  size_t lf = report.find('\n');
  std::string first = report.substr(0, lf);
  result.ok = first == "ok";
  if (!result.ok && first.rfind("error ", 0) == 0) result.err = first.substr(6);
  // For "ok\na.cc\n" lf is 2, the one name runs from 3 to 7, and at becomes 8, the size, which
  // ends the loop. An empty report has no LF and gives no files.
  for (size_t at = lf + 1; lf != std::string::npos && at < report.size();) {
    size_t end = report.find('\n', at);
    result.files.push_back(report.substr(at, end - at));
    at = end + 1;
  }
  return result;
}

}  // namespace testing_util
