// The files and directories of os/os.h on POSIX, shared by the Linux and
// the portable implementations; what differs between them (listing a
// directory, opening a way down in one call, descriptor tables) is in
// os_linux.cpp and os_posix.cpp.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "os/os.h"
#include "os/posix_error.h"
#include "os/regular_open.h"

namespace quillmark {

namespace {

// The entry types are the file type bits of a mode, as the listings give
// them; a system whose listings numbered them otherwise would need a
// conversion in its ReadDirectory.
static_assert(static_cast<int>(EntryType::kPipe) == DT_FIFO);
static_assert(static_cast<int>(EntryType::kCharDevice) == DT_CHR);
static_assert(static_cast<int>(EntryType::kDirectory) == DT_DIR);
static_assert(static_cast<int>(EntryType::kBlockDevice) == DT_BLK);
static_assert(static_cast<int>(EntryType::kRegular) == DT_REG);
static_assert(static_cast<int>(EntryType::kLink) == DT_LNK);
static_assert(static_cast<int>(EntryType::kSocket) == DT_SOCK);
static_assert(static_cast<int>(EntryType::kUnknown) == DT_UNKNOWN);

// How the walk opens a directory below the root: never through a link.
constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// How it opens the root, which may be a link (the working directory is
// never one).
constexpr int kOpenRoot = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Never waits: a named pipe opens at once, and a device's open does not
// make it the controlling terminal.
constexpr int kOpenFile = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

SysError Opened(int fd, FileHandle* out) {
  if (fd < 0) return LastError();
  *out = FileHandle(fd);
  return {};
}

EntryType TypeOf(mode_t mode) { return static_cast<EntryType>(IFTODT(mode)); }

void Fill(const struct stat& st, FileStatus* out) {
  out->type = TypeOf(st.st_mode);
  out->size = static_cast<uint64_t>(st.st_size);
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  out->sized = true;
}

}  // namespace

void FileHandle::Close() {
  if (fd >= 0) close(fd);
  fd = -1;
}

SysError OpenDirectoryPath(const std::string& path, FileHandle* out) {
  return Opened(open(path.c_str(), kOpenRoot), out);
}

SysError OpenDirectoryAt(const FileHandle& dir, const char* name, FileHandle* out) {
  return Opened(openat(dir.Descriptor(), name, kOpenDir), out);
}

SysError OpenFileAt(const FileHandle& dir, const char* name, bool followLink, FileHandle* out) {
  return Opened(openat(dir.Descriptor(), name, followLink ? kOpenFile : kOpenFile | O_NOFOLLOW),
                out);
}

SysError OpenRegularByName(const FileHandle& dir, const char* name, FileHandle* out,
                           FileStatus* status) {
  // POSIX has no open that refuses a device before its driver runs, so the
  // entry is looked at first; a device put in its place after that is
  // opened, but without waiting and without becoming the terminal, and
  // the comparison below keeps it from being read.
  struct stat seen;
  if (fstatat(dir.Descriptor(), name, &seen, 0) != 0) return LastError();
  if (!S_ISREG(seen.st_mode)) return {};
  FileHandle file;
  if (const SysError e = Opened(openat(dir.Descriptor(), name, kOpenFile), &file)) return e;
  struct stat st;
  if (fstat(file.Descriptor(), &st) != 0) return LastError();
  // Anything but the file stat'ed is left unread: the entry changed in
  // between, and what the open reached may be a device.
  if (!S_ISREG(st.st_mode) || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) return {};
  Fill(st, status);
  *out = std::move(file);
  return {};
}

SysError StatHandle(const FileHandle& handle, FileStatus* out) {
  struct stat st;
  if (fstat(handle.Descriptor(), &st) != 0) return LastError();
  Fill(st, out);
  return {};
}

SysError StatEntry(const FileHandle& dir, const char* name, bool followLink, FileStatus* out) {
  struct stat st;
  if (fstatat(dir.Descriptor(), name, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return LastError();
  }
  Fill(st, out);
  return {};
}

long ReadSome(const FileHandle& file, char* buf, size_t size, SysError* err) {
  for (;;) {
    const ssize_t n = read(file.Descriptor(), buf, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) {
      *err = LastError();
      return -1;
    }
  }
}

long ReadAt(const FileHandle& file, char* buf, size_t size, uint64_t offset, SysError* err) {
  for (;;) {
    const ssize_t n = pread(file.Descriptor(), buf, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) {
      *err = LastError();
      return -1;
    }
  }
}

// SEEK_DATA and SEEK_HOLE are not POSIX, but Linux, the BSDs, macOS and
// Solaris have them; a file system without holes reports the file whole as
// data, so asking is always safe.
SysError NextHole(const FileHandle& file, uint64_t offset, uint64_t* holeStart) {
#if defined(SEEK_HOLE)
  const off_t at = lseek(file.Descriptor(), static_cast<off_t>(offset), SEEK_HOLE);
  if (at < 0) return LastError();
  *holeStart = static_cast<uint64_t>(at);
  return {};
#else
  (void)file, (void)offset, (void)holeStart;
  return ErrorOf(ENOSYS);
#endif
}

SysError NextData(const FileHandle& file, uint64_t offset, uint64_t* dataStart) {
#if defined(SEEK_DATA)
  const off_t at = lseek(file.Descriptor(), static_cast<off_t>(offset), SEEK_DATA);
  if (at >= 0) {
    *dataStart = static_cast<uint64_t>(at);
    return {};
  }
  // ENXIO: no data after `offset`, which is in a hole up to the end.
  if (errno != ENXIO) return LastError();
  *dataStart = UINT64_MAX;
  return {};
#else
  (void)file, (void)offset, (void)dataStart;
  return ErrorOf(ENOSYS);
#endif
}

int CountFreeDescriptors(int most) {
  std::vector<int> held;
  int first = -1;
  for (int fd = 0; fd < 3 && first < 0; ++fd) first = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (first < 0) first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (first >= 0) held.push_back(first);
  while (first >= 0 && static_cast<int>(held.size()) < most) {
    const int fd = fcntl(first, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    held.push_back(fd);
  }
  for (int fd : held) close(fd);
  return static_cast<int>(held.size());
}

}  // namespace quillmark
