// The Linux implementation of os/os.h: the calls that make the walk fast
// on Linux and glibc.

#include "os/os.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
// glibc's context calls, which other C libraries lack (RunOnStack).
#if defined(__GLIBC__) && !defined(__UCLIBC__)
#include <ucontext.h>
#endif

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "os/cgroup_memory.h"
#include "os/posix_error.h"
#include "os/regular_open.h"

namespace quillmark {

namespace {

// The bytes of directory entries one getdents64 call reads.
constexpr size_t kListingBuffer = 32 * 1024;

// Where the fields of an entry that getdents64 returns lie: the kernel's
// own layout (struct linux_dirent64), the same under every C library,
// which name and declare it each their own way (musl has no getdents64).
constexpr size_t kEntryLength = 16;  // unsigned short, after inode and offset
constexpr size_t kEntryType = 18;    // unsigned char
constexpr size_t kEntryName = 19;    // NUL-terminated

// OPENAT2_REGULAR and the error it gives for any other type, EFTYPE, came
// with Linux 7.2, and a C library's headers may not name them yet. The
// flag is the same bit everywhere; the error is the number of the generic
// table that x86, arm, s390x, riscv and powerpc use. Where an architecture
// numbers it otherwise, the probe below sees another error and the flag
// is not used.
#if defined(OPENAT2_REGULAR)
constexpr uint64_t kRegularOnly = OPENAT2_REGULAR;
#else
constexpr uint64_t kRegularOnly = uint64_t{1} << 32;
#endif
#if defined(EFTYPE)
constexpr int kWrongFileType = EFTYPE;
#else
constexpr int kWrongFileType = 134;
#endif

// Never waits: a file behind the regular-only flag is regular anyway, but
// the other forms keep the flags of posix_files.cpp's opens.
constexpr int kOpenToRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The RegularOpenForm in use, kUnprobed until the first open asks.
constexpr unsigned char kUnprobed = 0xff;
std::atomic<unsigned char> regularForm{kUnprobed};

long OpenAt2(int dir, const char* name, uint64_t flags) {
  struct open_how how = {};
  how.flags = flags;
  return syscall(SYS_openat2, dir, name, &how, sizeof how);
}

// The regular-only flag works where it refuses the root directory with
// its own error. A kernel before 7.2 refuses the flag (EINVAL), one before
// 5.6 or a sandbox openat2 itself (ENOSYS, EPERM), and an emulator that
// drops flags it does not know opens the directory.
RegularOpenForm Probe() {
  const long fd = OpenAt2(AT_FDCWD, "/", kOpenToRead | kRegularOnly);
  if (fd >= 0) {
    close(static_cast<int>(fd));
    return RegularOpenForm::kPathHandle;
  }
  return errno == kWrongFileType ? RegularOpenForm::kRegularFlag : RegularOpenForm::kPathHandle;
}

RegularOpenForm Form() {
  unsigned char form = regularForm.load(std::memory_order_relaxed);
  if (form == kUnprobed) {
    form = static_cast<unsigned char>(Probe());
    regularForm.store(form, std::memory_order_relaxed);
  }
  return static_cast<RegularOpenForm>(form);
}

// One call that opens nothing but a regular file; the stat after it, where
// asked for, gives the size.
SysError OpenWithRegularFlag(const FileHandle& dir, const char* name, FileHandle* out,
                             FileStatus* status, bool sizeNeeded) {
  const long fd = OpenAt2(dir.Descriptor(), name, kOpenToRead | kRegularOnly);
  if (fd < 0) return errno == kWrongFileType ? SysError{} : LastError();
  FileHandle file(static_cast<int>(fd));
  if (sizeNeeded) {
    if (const SysError e = StatHandle(file, status)) return e;
  } else {
    *status = FileStatus{};
    status->type = EntryType::kRegular;
    status->sized = false;
  }
  *out = std::move(file);
  return {};
}

// A bare path reaches no driver and waits on no pipe; the file it names is
// stat'ed, and only a regular one is opened to be read, through the
// handle's own entry in /proc, which leads to that file whatever has taken
// its name since. thread-self, not self: a thread with a descriptor table
// of its own (PrivateDescriptorTable) finds its handles only there.
SysError OpenThroughPath(const FileHandle& dir, const char* name, FileHandle* out,
                         FileStatus* status) {
  const int fd = openat(dir.Descriptor(), name, O_PATH | O_CLOEXEC);
  if (fd < 0) return LastError();
  FileHandle entry(fd);
  FileStatus st;
  if (const SysError e = StatHandle(entry, &st)) return e;
  if (st.type != EntryType::kRegular) return {};
  char path[48] = "/proc/thread-self/fd/";
  const size_t prefix = sizeof "/proc/thread-self/fd/" - 1;
  *std::to_chars(path + prefix, path + sizeof path - 1, fd).ptr = 0;
  const int file = open(path, kOpenToRead);
  if (file >= 0) {
    *out = FileHandle(file);
    *status = st;
    return {};
  }
  if (errno != ENOENT) return LastError();
  // No /proc (a chroot, a container without it) or no thread-self in it
  // (Linux before 3.17): by name from now on.
  regularForm.store(static_cast<unsigned char>(RegularOpenForm::kStatByName),
                    std::memory_order_relaxed);
  entry.Close();
  return OpenRegularByName(dir, name, out, status);
}

}  // namespace

SysError OpenRegularFileAt(const FileHandle& dir, const char* name, FileHandle* out,
                           FileStatus* status, bool sizeNeeded) {
  switch (Form()) {
    case RegularOpenForm::kRegularFlag:
      return OpenWithRegularFlag(dir, name, out, status, sizeNeeded);
    case RegularOpenForm::kPathHandle:
      return OpenThroughPath(dir, name, out, status);
    case RegularOpenForm::kStatByName:
      break;
  }
  return OpenRegularByName(dir, name, out, status);
}

bool ShortReadIsEnd(const FileHandle& dir) {
  if (Form() != RegularOpenForm::kRegularFlag) return false;
  struct statfs fs;
  if (fstatfs(dir.Descriptor(), &fs) != 0) return false;
  // Their reads go through the page cache, which returns less than asked
  // only at the end of the file (or on a fatal signal).
  constexpr unsigned long kExt = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E,
                          kF2fs = 0xF2F52010, kTmpfs = 0x01021994, kOverlay = 0x794C7630;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case kExt:
    case kXfs:
    case kBtrfs:
    case kF2fs:
    case kTmpfs:
    case kOverlay:
      return true;
    default:
      return false;
  }
}

int RegularFileOpenDescriptors() { return Form() == RegularOpenForm::kPathHandle ? 2 : 1; }

RegularOpenForm RegularOpenFormInUse() { return Form(); }

RegularOpenForm UseRegularOpenForm(RegularOpenForm form) {
  if (form == RegularOpenForm::kRegularFlag && Probe() != RegularOpenForm::kRegularFlag) {
    form = RegularOpenForm::kPathHandle;
  }
  regularForm.store(static_cast<unsigned char>(form), std::memory_order_relaxed);
  return form;
}

SysError ReadDirectory(const FileHandle& dir, std::vector<char>* scratch, EntrySink* sink) {
  // On the heap: a thread's stack may be small.
  scratch->resize(kListingBuffer);
  char* const buf = scratch->data();
  bool first = true;
  for (;;) {
    const long n = syscall(SYS_getdents64, dir.Descriptor(), buf, kListingBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) return {};
    if (first) sink->Reserve(static_cast<size_t>(n));
    first = false;
    for (long at = 0; at < n;) {
      const char* entry = buf + at;
      unsigned short length;
      std::memcpy(&length, entry + kEntryLength, sizeof length);
      at += length;
      const char* name = entry + kEntryName;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      sink->Add(name, strlen(name), static_cast<EntryType>(entry[kEntryType]));
    }
  }
}

int AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

uint64_t ThreadDiskReads() {
  rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return static_cast<uint64_t>(usage.ru_inblock);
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
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU strerror_r returns the text, which may not live in buf.
  return strerror_r(errnum, buf, sizeof buf);
#else
  // The POSIX one (musl's) fills buf, or fails for a number it does not know.
  if (strerror_r(errnum, buf, sizeof buf) != 0) return "Unknown error " + std::to_string(errnum);
  return buf;
#endif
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

// The call that RunOnStack makes on the new stack, and its result.
struct StackCall {
  int (*fn)(void*);
  void* arg;
  int result;
};

#if defined(__GLIBC__) && !defined(__UCLIBC__)
StackCall stackCall;

void RunStackCall() { stackCall.result = stackCall.fn(stackCall.arg); }

// A switch of context, not a thread: the work stays on the main thread,
// and a stack mapped this way costs only the pages that are touched. The
// lowest page is a guard. On a thread, the first allocation would open an
// allocator arena of the thread's own, 64 MiB of address space reserved
// before the allocator's set-up can ask for one shared arena: a run under
// a limit on address space would need that much more, and the thread
// costs more than the switch to start.
int SwitchStack(size_t bytes, int (*fn)(void* arg), void* arg) {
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
}
#else
void RunStackCall(void* call) {
  auto* c = static_cast<StackCall*>(call);
  c->result = c->fn(c->arg);
}

// The context calls are glibc's (musl declares them and has none): with
// another C library, a thread with a stack of its own runs fn, and the
// caller's thread waits for it, as in the portable layer.
int SwitchStack(size_t bytes, int (*fn)(void* arg), void* arg) {
  StackCall call{fn, arg, 0};
  ThreadHandle thread;
  if (StartThread(bytes, RunStackCall, &call, &thread)) return fn(arg);
  JoinThread(thread);
  return call.result;
}
#endif

}  // namespace
#endif

int RunOnStack(size_t bytes, int (*fn)(void* arg), void* arg) {
  // The sanitizers do not follow a switch of stacks, so their builds stay
  // on the caller's stack.
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
  return fn(arg);
#else
  return SwitchStack(bytes, fn, arg);
#endif
}

const char* FindLastByte(const char* s, char c, size_t n) {
  return static_cast<const char*>(memrchr(s, c, n));
}

}  // namespace quillmark
