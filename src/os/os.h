#pragma once

// What differs between operating systems, behind one set of calls.
//
// The build picks one implementation: os_linux.cpp on Linux (the system
// calls that make the walk fast there: getdents64, sched_getaffinity,
// unshare, openat2, madvise, glibc's mallopt, makecontext), or os_posix.cpp
// everywhere else and on Linux with -DQUILLMARK_PORTABLE=ON, which uses
// only POSIX and the C++ library (readdir, sysconf, a thread for the main
// stack). Nothing above this layer includes a system header that one of
// the systems lacks, and nothing here knows of TODOs, trees or output.

#include <cstddef>
#include <string>
#include <vector>

namespace quillmark {

/// Why a call of this layer failed, in the terms the layers above act on.
/// `code` is the system's own number for it, read only by this layer (for
/// ErrorText); the layers above look at `kind` alone.
struct SysError {
  enum class Kind : unsigned char {
    kNone,             // no failure
    kOther,            // any failure the layers above do not tell apart
    kNotFound,         // no such file or directory
    kNotDirectory,     // a name on the way, or the last, is not a directory
    kLink,             // a symbolic link where none may be followed
    kNoDescriptors,    // the process's descriptor table is full
    kSystemOutOfFiles, // the system's table of open files is full
    kUnsupported,      // the system has no such call, or refuses it
  };
  Kind kind = Kind::kNone;
  int code = 0;

  explicit operator bool() const { return kind != Kind::kNone; }
  bool OutOfDescriptors() const {
    return kind == Kind::kNoDescriptors || kind == Kind::kSystemOutOfFiles;
  }
};

/// The system's description of `err` in lower case, as the fatal line and
/// the errors of the walk show it: "no such file or directory".
std::string ErrorText(SysError err);


/// Receives the entries of a directory as ReadDirectory reads them.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  /// Called before the first entry with the size in bytes of what the
  /// first read of the listing returned (0 where the system does not say),
  /// so that room for a directory of that size can be had at once.
  virtual void Reserve(size_t listingBytes) = 0;
  /// One entry: its name (NUL-terminated at name[length]) and its type, a
  /// DT_* value of <dirent.h>, DT_UNKNOWN where the listing does not say.
  virtual void Add(const char* name, size_t length, unsigned char type) = 0;
};

/// Reads every entry of the open directory `fd`, but "." and "..", in the
/// order the system lists them, into `sink`. Returns 0, or the errno of a
/// read that failed part way (the entries read before it have been
/// added). `fd` stays open and the caller's; its read position moves.
/// `scratch` is room the caller keeps between calls.
int ReadDirectory(int fd, std::vector<char>* scratch, EntrySink* sink);

/// The number of processors this process may run on (which taskset can
/// narrow), at least 1.
int AvailableCores();

/// Asks the system to back the whole pages of the `bytes` at `data` with
/// huge pages where it can, so that filling a big buffer takes few page
/// faults. Only advice: nothing changes where it is not taken.
void AdviseHugePages(const void* data, size_t bytes);

/// Where the allocator gives each thread an arena of its own (glibc, which
/// reserves 64 MiB of address space for each), has all threads share one.
void ShareOneAllocatorArena();

/// Where the allocator grows its arenas a little at a time (glibc: by 128
/// KiB, each step a call that takes the address space's lock, which every
/// page fault of every thread waits for), has it grow them in large steps.
/// Address space only: pages are had as they are first touched.
void GrowArenasInLargeSteps();

/// Where the system kills a process that goes over a memory limit of its
/// group rather than fail its allocation (Linux's memory cgroups), lowers
/// the limit on address space to what that limit leaves the process, so
/// that running short ends in a failed allocation. Elsewhere nothing.
void LimitAddressSpaceToMemoryLimit();

/// The system's description of `errnum`, as the system words it
/// ("No such file or directory").
std::string SystemErrorText(int errnum);

/// Gives the calling thread a descriptor table of its own, a copy of the
/// one it shared, so that its opens and closes take no lock that other
/// threads take: a descriptor it opens from then on is valid only on this
/// thread, and one that another thread opens is not valid here. Returns
/// false, changing nothing, where the system has no such tables or refuses
/// (a sandbox, no memory for the copy); the thread then shares the table.
/// Call it before the thread opens anything it keeps.
bool PrivateDescriptorTable();

/// Opens the directory at `path`, names joined by '/' (no "." or ".."),
/// below the open directory `dirFd` in one call, through no symbolic
/// link on the way, the last name included; -1 with errno set on failure,
/// which does not say which name failed. Where the system has no such
/// call, -1 with errno ENOSYS: the caller then opens one name at a time.
int OpenDirectoryBelow(int dirFd, const char* path);

/// Raises the soft limit on open descriptors as far as the system lets the
/// process raise it. Where nothing can be raised, nothing changes.
void RaiseDescriptorLimit();

/// Calls fn(arg) on a stack of `bytes` and returns its result; on the
/// caller's own stack when no such stack can be had. The stack is freed
/// when fn returns.
int RunOnStack(size_t bytes, int (*fn)(void* arg), void* arg);

/// The last of the `n` bytes at `s` that equals `c`, or nullptr.
const char* FindLastByte(const char* s, char c, size_t n);

}  // namespace quillmark
