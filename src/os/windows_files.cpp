// The files and directories of os/os.h on Windows. A handle is a HANDLE;
// a name below an open directory is opened relative to its handle with the
// native NtCreateFile, so that paths have no length limit and no name is
// looked up twice; the root of a walk is opened by its full "\\?\" path.
// Files are shared for reading, writing and deletion, so that a scan never
// stands in the way of an editor or a build. Reparse points that stand for
// another name (symbolic links, junctions) are the links of the contract.
// Names come from the system in UTF-16 and go up as WTF-8.

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <vector>

#include "os/os.h"
#include "os/windows_error.h"

namespace quillmark {

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kDirAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kFileAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kSync = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;

HANDLE Raw(const FileHandle& handle) { return reinterpret_cast<HANDLE>(handle.Descriptor()); }

SysError Take(HANDLE h, FileHandle* out) {
  *out = FileHandle(reinterpret_cast<intptr_t>(h));
  return {};
}

// True for a reparse point that names another file: a symbolic link, a
// junction, any tag of the name-surrogate kind. Others (deduplicated or
// cloud files) are read as the files they stand for. Tag 0, which Windows
// never gives a reparse point, is how Wine shows a symbolic link of the
// Unix file system that leads to a directory.
bool IsLinkTag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// Opens `name` below `dir` with NtCreateFile; `options` adds to the
// synchronous, backup-intent open.
SysError OpenBelow(const FileHandle& dir, const char* name, ACCESS_MASK access, ULONG options,
                   HANDLE* out) {
  std::wstring wide = Widened(name, std::strlen(name));
  if (wide.size() * sizeof(wchar_t) > 0xFFFE) return ErrorOf(ERROR_FILENAME_EXCED_RANGE);
  UNICODE_STRING text;
  text.Buffer = wide.data();
  text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, Raw(dir), nullptr);
  IO_STATUS_BLOCK io;
  const NTSTATUS status = NtCreateFile(out, access, &attributes, &io, nullptr, 0, kShareAll,
                                       FILE_OPEN, options | kSync, nullptr, 0);
  if (status < 0) return ErrorOf(RtlNtStatusToDosError(status));
  return {};
}

// Opens `name` below `dir` without following a link; a name-surrogate
// reparse point there fails as kLink, any other is opened again through
// its filter.
SysError OpenNoFollow(const FileHandle& dir, const char* name, ACCESS_MASK access, ULONG options,
                      HANDLE* out) {
  if (SysError e = OpenBelow(dir, name, access, options | FILE_OPEN_REPARSE_POINT, out)) return e;
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(*out, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return {};
  }
  CloseHandle(*out);
  *out = INVALID_HANDLE_VALUE;
  if (IsLinkTag(tag.FileAttributes, tag.ReparseTag)) return ErrorOf(kErrorStoppedOnLink);
  return OpenBelow(dir, name, access, options, out);
}

// The full "\\?\" form of `path`, which has no length limit.
std::wstring FullPath(const std::string& path) {
  const std::wstring wide = Widened(path.data(), path.size());
  DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return wide;
  std::wstring full(need, L'\0');
  need = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  full.resize(need);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

EntryType TypeOfAttributes(DWORD attributes, DWORD tag) {
  if (IsLinkTag(attributes, tag)) return EntryType::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::kDirectory : EntryType::kRegular;
}

// What the open `h` is; `reparseIsLink` where it was opened on a reparse
// point itself.
SysError Stat(HANDLE h, bool reparseIsLink, FileStatus* out) {
  const DWORD kind = GetFileType(h);
  if (kind == FILE_TYPE_CHAR || kind == FILE_TYPE_PIPE) {
    *out = FileStatus{};
    out->type = kind == FILE_TYPE_CHAR ? EntryType::kCharDevice : EntryType::kPipe;
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return LastError();
  DWORD tag = 0;
  if (reparseIsLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_ATTRIBUTE_TAG_INFO tagInfo;
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tagInfo, sizeof tagInfo)) {
      tag = tagInfo.ReparseTag;
    }
  }
  out->type = TypeOfAttributes(info.dwFileAttributes, tag);
  out->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out->device = info.dwVolumeSerialNumber;
  out->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // Holes are not asked for here (NextHole): the file counts as held whole.
  out->allocated = out->size;
  out->sized = true;
  return {};
}

}  // namespace

void FileHandle::Close() {
  if (fd >= 0) CloseHandle(reinterpret_cast<HANDLE>(fd));
  fd = -1;
}

SysError OpenDirectoryPath(const std::string& path, FileHandle* out) {
  const std::wstring full = FullPath(path);
  HANDLE h = CreateFileW(full.c_str(), kDirAccess, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(h);
    return ErrorOf(ERROR_DIRECTORY);
  }
  return Take(h, out);
}

SysError OpenDirectoryAt(const FileHandle& dir, const char* name, FileHandle* out) {
  HANDLE h;
  if (SysError e = OpenNoFollow(dir, name, kDirAccess, FILE_DIRECTORY_FILE, &h)) return e;
  return Take(h, out);
}

SysError OpenFileAt(const FileHandle& dir, const char* name, bool followLink, FileHandle* out) {
  HANDLE h;
  const SysError e = followLink ? OpenBelow(dir, name, kFileAccess, 0, &h)
                                : OpenNoFollow(dir, name, kFileAccess, 0, &h);
  if (e) return e;
  return Take(h, out);
}

SysError OpenDirectoryBelow(const FileHandle& /*dir*/, const char* /*path*/, FileHandle* /*out*/) {
  // NtCreateFile would follow a junction on the way: one name at a time.
  return ErrorOf(ERROR_CALL_NOT_IMPLEMENTED);
}

SysError OpenRegularFileAt(const FileHandle& dir, const char* name, FileHandle* out,
                           FileStatus* status, bool /*sizeNeeded*/) {
  // A tree holds no device nodes or named pipes here: what a link might
  // lead to is told by the handle's type, and anything but a regular file
  // is closed unread.
  FileHandle file;
  if (const SysError e = OpenFileAt(dir, name, true, &file)) return e;
  if (const SysError e = StatHandle(file, status)) return e;
  if (status->type == EntryType::kRegular) *out = std::move(file);
  return {};
}

// The handle's type is asked for anyway, with the size beside it.
bool ShortReadIsEnd(const FileHandle& /*dir*/) { return false; }

int RegularFileOpenDescriptors() { return 1; }

SysError NextHole(const FileHandle& /*file*/, uint64_t /*offset*/, uint64_t* /*holeStart*/) {
  return {SysError::Kind::kUnsupported, ERROR_NOT_SUPPORTED};
}

SysError NextData(const FileHandle& /*file*/, uint64_t /*offset*/, uint64_t* /*dataStart*/) {
  return {SysError::Kind::kUnsupported, ERROR_NOT_SUPPORTED};
}

SysError StatHandle(const FileHandle& handle, FileStatus* out) {
  return Stat(Raw(handle), false, out);
}

SysError StatEntry(const FileHandle& dir, const char* name, bool followLink, FileStatus* out) {
  HANDLE h;
  const ULONG options = followLink ? 0 : FILE_OPEN_REPARSE_POINT;
  if (SysError e = OpenBelow(dir, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, options, &h)) return e;
  const SysError e = Stat(h, !followLink, out);
  CloseHandle(h);
  return e;
}

long ReadSome(const FileHandle& file, char* buf, size_t size, SysError* err) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
  if (ReadFile(Raw(file), buf, want, &got, nullptr)) return static_cast<long>(got);
  const DWORD code = GetLastError();
  if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
  *err = ErrorOf(code);
  return -1;
}

long ReadAt(const FileHandle& file, char* buf, size_t size, uint64_t offset, SysError* err) {
  // A read at an offset moves a synchronous handle's position: it is put
  // back after.
  const HANDLE h = Raw(file);
  LARGE_INTEGER here{}, zero{};
  if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT)) {
    *err = LastError();
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
  const bool read = ReadFile(h, buf, want, &got, &at);
  const DWORD code = read ? 0 : GetLastError();
  SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  if (read || code == ERROR_HANDLE_EOF) return static_cast<long>(got);
  *err = ErrorOf(code);
  return -1;
}

SysError ReadDirectory(const FileHandle& dir, std::vector<char>* scratch, EntrySink* sink) {
  constexpr size_t kListing = 64 << 10;
  if (scratch->size() < kListing) scratch->resize(kListing);
  std::string name;
  // The first read starts the listing again from the top.
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(Raw(dir), kind, scratch->data(),
                                      static_cast<DWORD>(scratch->size()))) {
      const DWORD code = GetLastError();
      if (first) sink->Reserve(0);
      return code == ERROR_NO_MORE_FILES ? SysError{} : ErrorOf(code);
    }
    if (first) sink->Reserve(kListing);
    kind = FileIdBothDirectoryInfo;
    const char* at = scratch->data();
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const size_t units = entry->FileNameLength / sizeof(wchar_t);
      const wchar_t* wide = entry->FileName;
      const bool dots = (units == 1 && wide[0] == L'.') ||
                        (units == 2 && wide[0] == L'.' && wide[1] == L'.');
      if (!dots) {
        name.clear();
        AppendNarrowed(wide, units, &name);
        // For a reparse point, EaSize holds its tag.
        sink->Add(name.c_str(), name.size(), TypeOfAttributes(entry->FileAttributes, entry->EaSize));
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

int CountFreeDescriptors(int most) {
  // Handles have no small table limit on Windows: all that are asked for.
  return most;
}

bool PrivateDescriptorTable() { return false; }

void RaiseDescriptorLimit() {}

const char* FindLastByte(const char* s, char c, size_t n) {
  while (n-- > 0) {
    if (s[n] == c) return s + n;
  }
  return nullptr;
}

}  // namespace quillmark
