// The portable implementation of os/os.h: POSIX and the C++ library only,
// for systems other than Linux (and for testing this file on Linux).

#include "os/os.h"
#include "os/posix_error.h"
#include "os/regular_open.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace quillmark {

SysError ReadDirectory(const FileHandle& handle, std::vector<char>* /*scratch*/, EntrySink* sink) {
  // fdopendir takes the descriptor over, and closedir closes it: a
  // duplicate leaves the caller's open. The two share one read position,
  // which is set back to the start.
  const int fd = handle.Descriptor();
  int own = dup(fd);
  if (own < 0) return LastError();
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    const SysError error = LastError();
    close(own);
    return error;
  }
  rewinddir(dir);
  sink->Reserve(0);
  int error = 0;
  bool any = false;
  for (;;) {
    errno = 0;
    const struct dirent* d = readdir(dir);
    if (d == nullptr) {
      error = errno;
      break;
    }
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    any = true;
    sink->Add(name, std::strlen(name), static_cast<EntryType>(d->d_type));
  }
  // readdir reads a directory removed since its open as an empty one, as
  // POSIX has it, where the system call fails: a removed directory has no
  // links left.
  struct stat st;
  if (error == 0 && !any && fstat(fd, &st) == 0 && st.st_nlink == 0) error = ENOENT;
  closedir(dir);
  return ErrorOf(error);
}

int AvailableCores() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(std::min<long>(count, 1 << 16)) : 1;
}

// Counted for the whole process only, where at all.
uint64_t ThreadDiskReads() { return 0; }

void ShareOneAllocatorArena() {}

void GrowArenasInLargeSteps() {}

void LimitAddressSpaceToMemoryLimit() {}

std::string SystemErrorText(int errnum) { return std::generic_category().message(errnum); }

bool PrivateDescriptorTable() { return false; }

SysError OpenDirectoryBelow(const FileHandle& /*dir*/, const char* /*path*/, FileHandle* /*out*/) {
  return ErrorOf(ENOSYS);
}

// Without O_PATH, POSIX has only the stat before the open.
SysError OpenRegularFileAt(const FileHandle& dir, const char* name, FileHandle* out,
                           FileStatus* status, bool /*sizeNeeded*/) {
  return OpenRegularByName(dir, name, out, status);
}

// The stat before the open gives the size anyway.
bool ShortReadIsEnd(const FileHandle& /*dir*/) { return false; }

int RegularFileOpenDescriptors() { return 1; }

RegularOpenForm RegularOpenFormInUse() { return RegularOpenForm::kStatByName; }

RegularOpenForm UseRegularOpenForm(RegularOpenForm /*form*/) {
  return RegularOpenForm::kStatByName;
}

void RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  // Some systems report a hard limit they refuse to set (macOS gives
  // RLIM_INFINITY and takes at most OPEN_MAX): try the hard limit, then
  // what sysconf reports.
  const rlim_t current = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
  long most = sysconf(_SC_OPEN_MAX);
  if (most > 0 && static_cast<rlim_t>(most) > current) {
    limit.rlim_cur = std::min(static_cast<rlim_t>(most), limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

namespace {

struct StackCall {
  int (*fn)(void*);
  void* arg;
  int result;
};

void* RunStackCall(void* call) {
  auto* c = static_cast<StackCall*>(call);
  c->result = c->fn(c->arg);
  return nullptr;
}

}  // namespace

int RunOnStack(size_t bytes, int (*fn)(void* arg), void* arg) {
  // A thread with a stack of its own size; the caller's thread waits for it.
  StackCall call{fn, arg, 0};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fn(arg);
  pthread_t thread;
  const bool made = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                    pthread_create(&thread, &attr, RunStackCall, &call) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return fn(arg);
  pthread_join(thread, nullptr);
  return call.result;
}

const char* FindLastByte(const char* s, char c, size_t n) {
  while (n-- > 0) {
    if (s[n] == c) return s + n;
  }
  return nullptr;
}

}  // namespace quillmark
