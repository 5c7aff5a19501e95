// The process and its standard streams of os/os.h, on POSIX: the same on
// Linux and in the portable build.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "os/os.h"
#include "os/posix_error.h"

namespace quillmark {

static_assert(STDIN_FILENO == kStandardInput && STDOUT_FILENO == kStandardOutput &&
              STDERR_FILENO == kStandardError);
// StartThread and JoinThread copy the pthread_t through ThreadHandle's raw bytes, so it has to fit
// there.
static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle::bytes) &&
              alignof(pthread_t) <= alignof(ThreadHandle));

SysError WriteFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return LastError();
      // Full and non-blocking: wait for room. A reader that has gone, or
      // another fault, shows in the next write.
      pollfd room = {fd, POLLOUT, 0};
      // Repeats only when a signal interrupts the wait.
      while (poll(&room, 1, -1) < 0 && errno == EINTR) {
      }
      continue;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

bool DescriptorIsTerminal(int fd) { return isatty(fd) == 1; }

void HoldClosedStreams() {
  // Keeps a file opened later from landing on a standard stream's number. In ascending order,
  // open's lowest free number is normally fd itself, and dup2 is not needed.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only for the output streams too: a write to one that was closed still fails with EBADF
    // instead of vanishing.
    int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

namespace {

// What a new thread calls; it owns the Start it is given.
struct Start {
  void (*fn)(void*);
  void* arg;
};

void* RunStart(void* start) {
  // Copied out first, so the heap block is gone before fn runs, however long that takes.
  const Start s = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  s.fn(s.arg);
  return nullptr;
}

}  // namespace

SysError StartThread(size_t stackBytes, void (*fn)(void* arg), void* arg, ThreadHandle* thread) {
  auto* start = new (std::nothrow) Start{fn, arg};
  if (start == nullptr) return ErrorOf(ENOMEM);
  pthread_attr_t attr;
  if (const int failed = pthread_attr_init(&attr); failed != 0) {
    delete start;
    return ErrorOf(failed);
  }
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t made;
  // The pthread calls return their error and need not set errno, hence ErrorOf(failed). Once the
  // thread is made, RunStart deletes start; on failure it is still owned here.
  const int failed = pthread_create(&made, &attr, RunStart, start);
  pthread_attr_destroy(&attr);
  if (failed != 0) {
    delete start;
    return ErrorOf(failed);
  }
  std::memcpy(thread->bytes, &made, sizeof made);
  return {};
}

void JoinThread(const ThreadHandle& thread) {
  pthread_t made;
  std::memcpy(&made, thread.bytes, sizeof made);
  pthread_join(made, nullptr);
}

LocalDateTime LocalTime(long long seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  LocalDateTime when;
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  when.year = local.tm_year + 1900;
  when.month = local.tm_mon + 1;
  when.day = local.tm_mday;
  when.hour = local.tm_hour;
  when.minute = local.tm_min;
  when.second = local.tm_sec;
  return when;
}

bool AddressSpaceLimited() {
  struct rlimit as, data;
  // Either limit is enough; one that cannot be read counts as absent.
  return (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) ||
         (getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY);
}

// Tries the reservation and gives it back: PROT_NONE pages take address space but no memory. The
// answer holds only for that moment.
bool AddressSpaceFree(size_t bytes) {
  void* room = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, bytes);
  return true;
}

// Runs no atexit handlers or static destructors.
void EndProcessNow(int status) { std::_Exit(status); }

void AwaitProcessEnd() {
  // pause returns after a signal handler has run, so it is called again.
  for (;;) pause();
}

}  // namespace quillmark
