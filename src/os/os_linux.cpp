// The Linux implementation of os/os.h: the calls that make the walk fast
// on Linux and glibc.

#include "os/os.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "os/cgroup_memory.h"
#include "os/posix_error.h"

namespace quillmark {

namespace {

// The bytes of directory entries one getdents64 call reads.
constexpr size_t kListingBuffer = 32 * 1024;

}  // namespace

SysError ReadDirectory(const FileHandle& dir, std::vector<char>* scratch, EntrySink* sink) {
  // On the heap: a thread's stack may be small.
  scratch->resize(kListingBuffer);
  char* const buf = scratch->data();
  bool first = true;
  for (;;) {
    ssize_t n = getdents64(dir.Descriptor(), buf, kListingBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) return {};
    if (first) sink->Reserve(static_cast<size_t>(n));
    first = false;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      sink->Add(name, strlen(name), static_cast<EntryType>(d->d_type));
    }
  }
}

int AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

void AdviseHugePages(const void* data, size_t bytes) {
  const uintptr_t page = 4096;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void ShareOneAllocatorArena() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

void GrowArenasInLargeSteps() {
#if defined(__GLIBC__)
  mallopt(M_TOP_PAD, 16 << 20);
#endif
}

void LimitAddressSpaceToMemoryLimit() {
  uint64_t budget;
  if (CgroupMemoryBudget(&budget)) LimitAddressSpace(budget);
}

std::string SystemErrorText(int errnum) {
  char buf[256];
  // The GNU strerror_r returns the text, which may not live in buf.
  return strerror_r(errnum, buf, sizeof buf);
}

bool PrivateDescriptorTable() {
  // Copies the table only while another thread shares it; a sandbox that
  // filters unshare makes it fail with EPERM.
  return unshare(CLONE_FILES) == 0;
}

SysError OpenDirectoryBelow(const FileHandle& dir, const char* path, FileHandle* out) {
  // openat2 came with Linux 5.6, and a sandbox may refuse it: then it is
  // not asked again.
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) return ErrorOf(ENOSYS);
  struct open_how how = {};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = syscall(SYS_openat2, dir.Descriptor(), path, &how, sizeof how);
  if (fd >= 0) {
    *out = FileHandle(static_cast<int>(fd));
    return {};
  }
  if (errno == ENOSYS || errno == EPERM) {
    missing.store(true, std::memory_order_relaxed);
    return ErrorOf(ENOSYS);
  }
  return LastError();
}

void RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

struct StackCall {
  int (*fn)(void*);
  void* arg;
  int result;
};
StackCall stackCall;

void RunStackCall() { stackCall.result = stackCall.fn(stackCall.arg); }

}  // namespace
#endif

int RunOnStack(size_t bytes, int (*fn)(void* arg), void* arg) {
  // The sanitizers do not follow a switch of stacks, so their builds stay
  // on the caller's stack.
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
  return fn(arg);
#else
  // A context switch, not a thread: the work stays on the main thread,
  // and a stack mapped this way costs only the pages that are touched. The
  // lowest page is a guard.
  void* stack = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  ucontext_t caller, work;
  if (stack == MAP_FAILED) return fn(arg);
  if (getcontext(&work) != 0) {
    munmap(stack, bytes);
    return fn(arg);
  }
  mprotect(stack, 4096, PROT_NONE);
  stackCall = {fn, arg, 0};
  work.uc_stack.ss_sp = stack;
  work.uc_stack.ss_size = bytes;
  work.uc_link = &caller;
  makecontext(&work, RunStackCall, 0);
  if (swapcontext(&caller, &work) != 0) RunStackCall();
  munmap(stack, bytes);
  return stackCall.result;
#endif
}

const char* FindLastByte(const char* s, char c, size_t n) {
  return static_cast<const char*>(memrchr(s, c, n));
}

}  // namespace quillmark
