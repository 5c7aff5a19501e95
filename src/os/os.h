#pragma once

// What differs between operating systems, behind one set of calls: the
// only place of the program that includes a system header or calls the
// system (scripts/check-system-headers holds the rest of src/ to that).
//
// The contract, in the program's own terms:
//   - failures are SysError values: a kind that the layers above act on,
//     and the system's code, which only this layer reads (ErrorText);
//   - files and directories are FileHandles, which close themselves: opened
//     below an open directory by name, never through a link unless asked,
//     stat'ed, read, listed into an EntrySink with EntryTypes of this
//     layer; descriptors are counted and a thread's table made its own
//     here, what the walk does with them is decided above;
//   - standard streams are written in full, waiting on a non-blocking one;
//   - threads start with a stack of their own size and an opaque handle;
//   - the cores, the limits, the allocator's set-up, the local time and
//     the process's end.
//
// The build picks one implementation: on Linux os_linux.cpp (the calls
// that make the walk fast there: getdents64, sched_getaffinity, unshare,
// openat2, madvise, glibc's mallopt) with the POSIX parts shared with the
// portable build (posix_error.cpp, posix_files.cpp, posix_process.cpp);
// everywhere else, and on Linux with -DQUILLMARK_PORTABLE=ON, os_posix.cpp
// with the same POSIX parts, which use only POSIX and the C++ library
// (readdir, sysconf, a thread for the main stack). A system that is not
// POSIX brings one file that defines every function declared here, and
// one line of cmake/layers.cmake that picks it: Windows has windows_files.cpp
// and windows_process.cpp (Win32 and the native NtCreateFile, names in
// UTF-16 converted to WTF-8). Nothing here knows of
// TODOs, trees or output.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmark {

/// Why a call of this layer failed, in the terms the layers above act on.
/// `code` is the system's own number for it, read only by this layer (for
/// ErrorText); the layers above look at `kind` alone.
struct SysError {
  enum class Kind : unsigned char {
    kNone,              // no failure
    kOther,             // any failure the layers above do not tell apart
    kNotFound,          // no such file or directory
    kNotDirectory,      // a name on the way, or the last, is not a directory
    kLink,              // a symbolic link where none may be followed
    kNoDescriptors,     // the process's descriptor table is full
    kSystemOutOfFiles,  // the system's table of open files is full
    kUnsupported,       // the system has no such call, or refuses it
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

// Files and directories: the calls the walk makes, in this layer's terms.
// A handle is an open file or directory; every call that can fail says
// why in a SysError (kNone on success). Nothing here follows a symbolic
// link unless asked to, and nothing waits on a pipe or a device.

/// The type of a directory entry or an open file. The values are the file
/// type bits of a mode shifted down by 12, which is also what the listings
/// of the systems this builds for give (posix_files.cpp checks): taking a
/// listed type costs nothing.
enum class EntryType : unsigned char {
  kUnknown = 0,  // the listing did not say
  kPipe = 1,
  kCharDevice = 2,
  kDirectory = 4,
  kBlockDevice = 6,
  kRegular = 8,
  kLink = 10,
  kSocket = 12,
};

/// An open file or directory, closed when the handle goes. Movable, never
/// copyable; an empty handle holds nothing.
class FileHandle {
 public:
  FileHandle() = default;
  /// Takes over the system's descriptor `fd`; for this layer and its tests.
  /// Wide enough for a Windows HANDLE, which is a pointer; a POSIX
  /// descriptor is an int in it.
  explicit FileHandle(intptr_t fd) : fd(fd) {}
  // Inline, since a handle is made, moved and dropped for every file the
  // walk opens: only the close itself is a call.
  ~FileHandle() {
    if (fd >= 0) Close();
  }
  FileHandle(FileHandle&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) Close();
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool IsOpen() const { return fd >= 0; }
  /// Closes it now; the handle is then empty.
  void Close();
  /// The system's descriptor, -1 when empty; read only by this layer and
  /// its tests.
  intptr_t Descriptor() const { return fd; }

 private:
  intptr_t fd = -1;
};

/// What a handle or an entry is, as far as the walk asks.
struct FileStatus {
  EntryType type = EntryType::kUnknown;
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  /// The bytes the file system holds for it (its blocks of 512 bytes): well
  /// below `size` in a sparse file, whose holes take none.
  uint64_t allocated = 0;
  /// False where the status was had without asking the file system for
  /// it (an open that tells the type alone, OpenRegularFileAt): `size` and
  /// `allocated` are then 0, and not the file's.
  bool sized = true;

  bool IsDevice() const {
    return type == EntryType::kCharDevice || type == EntryType::kBlockDevice;
  }
};

/// Opens the directory at `path`, following links (the root of a walk).
SysError OpenDirectoryPath(const std::string& path, FileHandle* out);

/// Opens the directory `name` in the open directory `dir`, never through
/// a link: a link there fails as kLink or kNotDirectory.
SysError OpenDirectoryAt(const FileHandle& dir, const char* name, FileHandle* out);

/// Opens `name` in the open directory `dir` to read it, without waiting:
/// a named pipe opens at once, and a device does not become the
/// controlling terminal. Without `followLink`, a link there fails as
/// kLink.
SysError OpenFileAt(const FileHandle& dir, const char* name, bool followLink, FileHandle* out);

/// Opens `name` in the open directory `dir` to read it, through a link, if
/// it is a regular file, with *status what it is then (its size included).
/// Anything else (a directory, a named pipe, a socket, a device, or a link
/// to one) gives no error and an empty *out, and is never opened to be
/// read: no device's driver runs, no pipe is waited on. On Linux that holds
/// however the entry changes meanwhile: the open itself refuses any other
/// type (openat2 with OPENAT2_REGULAR, Linux 7.2), or, on an older kernel,
/// the entry is opened as a bare path (O_PATH, which reaches no driver),
/// stat'ed, and that very file opened to be read through
/// /proc/thread-self/fd. Where neither can be had (the portable build,
/// Linux without /proc), the entry is stat'ed by name and, if that saw a
/// regular file, opened without waiting or taking a terminal, and kept only
/// if the open file is the one stat'ed: a device put in its place between
/// the stat and the open is opened then, its driver run, but never read.
/// With `sizeNeeded` false, where the open itself told a regular file
/// (the openat2 form), no stat follows it: *status holds the type alone
/// and is not `sized`.
SysError OpenRegularFileAt(const FileHandle& dir, const char* name, FileHandle* out,
                           FileStatus* status, bool sizeNeeded = true);

/// True where a regular file below the open directory `dir` may be read
/// without its size: a read of one that returns fewer bytes than asked
/// has reached its end (the local file systems that read through the page
/// cache: ext2 to ext4, XFS, Btrfs, F2FS, tmpfs, overlayfs), and its open
/// (OpenRegularFileAt) needs no stat to tell a regular file. False where a
/// read may return less before the end (network and user-space file
/// systems), and where the open stats anyway.
bool ShortReadIsEnd(const FileHandle& dir);

/// The descriptors OpenRegularFileAt holds at once while it runs, the one
/// it returns included: 2 where it opens a bare path first, else 1.
int RegularFileOpenDescriptors();

/// Opens the directory at `path`, names joined by '/' (no "." or ".."),
/// below the open directory `dir` in one call, through no symbolic link
/// on the way, the last name included. A failure does not say which name
/// failed. Where the system has no such call, kUnsupported: the caller
/// then opens one name at a time.
SysError OpenDirectoryBelow(const FileHandle& dir, const char* path, FileHandle* out);

/// What the open `handle` is.
SysError StatHandle(const FileHandle& handle, FileStatus* out);

/// What the entry `name` of the open directory `dir` is; with
/// `followLink`, what a link there leads to.
SysError StatEntry(const FileHandle& dir, const char* name, bool followLink, FileStatus* out);

/// Reads up to `size` bytes of `file` at its read position into `buf`:
/// the count, 0 at the end, or -1 with *err set. An interrupted read is
/// made again.
long ReadSome(const FileHandle& file, char* buf, size_t size, SysError* err);

/// Reads up to `size` bytes of `file` at `offset` into `buf`, the read
/// position unmoved: as ReadSome.
long ReadAt(const FileHandle& file, char* buf, size_t size, uint64_t offset, SysError* err);

/// Sets *holeStart to where the first hole of the regular file `file` at
/// or after `offset` begins: a run of bytes the file system keeps no data
/// for, which read as zeros. The end of the file counts as a hole, so
/// *holeStart is the file's size where no hole follows. Moves the read
/// position: reads after it go through ReadAt. Where the system does not
/// say where holes are, kUnsupported: no holes are known.
SysError NextHole(const FileHandle& file, uint64_t offset, uint64_t* holeStart);

/// Sets *dataStart to where the first data of `file` at or after `offset`
/// begins, or to UINT64_MAX where only a hole follows up to the end of the
/// file. Moves the read position, and fails where the system does not say,
/// as NextHole.
SysError NextData(const FileHandle& file, uint64_t offset, uint64_t* dataStart);

/// Receives the entries of a directory as ReadDirectory reads them.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  /// Called before the first entry with the size in bytes of what the
  /// first read of the listing returned (0 where the system does not say),
  /// so that room for a directory of that size can be had at once.
  virtual void Reserve(size_t listingBytes) = 0;
  /// One entry: its name (NUL-terminated at name[length]) and its type,
  /// kUnknown where the listing does not say.
  virtual void Add(const char* name, size_t length, EntryType type) = 0;
};

/// Reads every entry of the open directory `dir`, but "." and "..", in the
/// order the system lists them, into `sink`. Fails part way with the
/// entries read before it added. `dir` stays open and the caller's; its
/// read position moves. Where the system lists through a descriptor of
/// its own (the portable build), the listing takes one more for its
/// duration. `scratch` is room the caller keeps between calls.
SysError ReadDirectory(const FileHandle& dir, std::vector<char>* scratch, EntrySink* sink);

/// The descriptors that can still be opened, counted up to `most` by
/// opening them: whatever is open already, inherited or not, is left out,
/// at any limit.
int CountFreeDescriptors(int most);

/// Gives the calling thread a descriptor table of its own, a copy of the
/// one it shared, so that its opens and closes take no lock that other
/// threads take: a handle it opens from then on is valid only on this
/// thread, and one that another thread opens is not valid here. Returns
/// false, changing nothing, where the system has no such tables or refuses
/// (a sandbox, no memory for the copy); the thread then shares the table.
/// Call it before the thread opens anything it keeps.
bool PrivateDescriptorTable();

/// Raises the soft limit on open descriptors as far as the system lets the
/// process raise it. Where nothing can be raised, nothing changes.
void RaiseDescriptorLimit();

/// The number of processors this process may run on (which taskset can
/// narrow), at least 1.
int AvailableCores();

/// The reads from a disk (in blocks) that the calling thread has made so
/// far, for files and for the file system's own records alike: a count
/// that grows only when the page cache did not hold what was read. 0
/// where the system does not count them per thread.
uint64_t ThreadDiskReads();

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

/// Calls fn(arg) on a stack of `bytes` and returns its result; on the
/// caller's own stack when no such stack can be had. The stack is freed
/// when fn returns.
int RunOnStack(size_t bytes, int (*fn)(void* arg), void* arg);

/// The last of the `n` bytes at `s` that equals `c`, or nullptr.
const char* FindLastByte(const char* s, char c, size_t n);

// The process and its standard streams (posix_process.cpp, for every
// system): writing, the terminal test, threads, the local time, the limit
// on address space and the end of the process.

/// The descriptors of the standard streams, as every system numbers them.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

/// Writes all `size` bytes at `data` to `fd`. A descriptor whose file
/// description is non-blocking (a parent may leave a pipe so) is waited on
/// until it takes more, as a blocking one would be; an interrupted call is
/// made again. Returns no error, or why a write failed. Allocates nothing,
/// so the line that memory ran out can be written with it.
SysError WriteFully(int fd, const char* data, size_t size);

/// True when `fd` is open on a terminal.
bool DescriptorIsTerminal(int fd);

/// A standard stream that is closed would be taken by the first file the
/// process opens. Each is given a descriptor of its own (of /dev/null, read
/// only) on which every write fails, so that output to a closed stream
/// fails as output to a full one does. Streams that are open stay as they
/// are.
void HoldClosedStreams();

/// A thread made by StartThread, to be joined once by JoinThread. Opaque
/// above this layer: its bytes hold the system's handle.
struct ThreadHandle {
  alignas(8) unsigned char bytes[16];
};

/// Runs fn(arg) on a new thread with a stack of `stackBytes` of its own,
/// whatever the process's stack limit. Returns no error, with the thread
/// in *thread, or why no thread could be made (a limit on processes or on
/// address space), in which case fn is not called.
SysError StartThread(size_t stackBytes, void (*fn)(void* arg), void* arg, ThreadHandle* thread);

/// Waits for the thread of a StartThread that succeeded to return.
void JoinThread(const ThreadHandle& thread);

/// A moment of the local calendar: the year in full (2016), the month 1
/// to 12, the day 1 to 31, the hour 0 to 23, the minute and second 0 to 59
/// (60 in a leap second).
struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

/// The local time, in the process's time zone (TZ), of `seconds` since
/// 1970-01-01T00:00:00Z (a time_t). Where the year cannot be held, the
/// fields of an all-zero broken-down time: year 1900, month 1, the rest 0.
LocalDateTime LocalTime(long long seconds);

/// True when the process's address space, or its data segment, has a limit
/// (ulimit -v, ulimit -d, a container's setting).
bool AddressSpaceLimited();

/// True when `bytes` more of address space can be had now: a mapping of
/// that size is made and given back at once, past the allocator, whose
/// free room a thread's stack could not use. Where the address space is
/// limited, whether one more thread leaves the run the room it needs.
bool AddressSpaceFree(size_t bytes);

/// Ends the process at once with `status`: no destructors, no handlers, no
/// buffers of the C library flushed.
[[noreturn]] void EndProcessNow(int status);

/// Sleeps until the process ends: for a thread with nothing left to do but
/// let another end the process.
[[noreturn]] void AwaitProcessEnd();

}  // namespace quillmark
