// The process of os/os.h on Windows: errors and their texts, names between
// UTF-16 and WTF-8, the standard streams (binary: no LF becomes CR LF; a
// console is written in UTF-16 so that UTF-8 shows as what it encodes),
// threads, cores, the local time, the limits of a Job object and the end of
// the process.

#include <process.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "os/os.h"
#include "os/windows_error.h"

namespace quillmark {

namespace {

// The texts of the errors whose meaning is that of an errno value, worded as
// Linux words them, so that a report reads the same on both systems.
const char* LinuxText(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return "no such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "permission denied";
    case ERROR_DIRECTORY:
      return "not a directory";
    case kErrorIsDirectory:
      return "is a directory";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "too many open files";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
      return "input/output error";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "cannot allocate memory";
    case kErrorStoppedOnLink:
    case ERROR_CANT_RESOLVE_FILENAME:
      return "too many levels of symbolic links";
    case ERROR_CALL_NOT_IMPLEMENTED:
      return "function not implemented";
    case ERROR_INVALID_HANDLE:
      return "bad file descriptor";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "broken pipe";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "no space left on device";
    case ERROR_FILENAME_EXCED_RANGE:
      return "file name too long";
    default:
      return nullptr;
  }
}

HANDLE StandardHandle(int fd) {
  const DWORD which = fd == kStandardInput    ? STD_INPUT_HANDLE
                      : fd == kStandardOutput ? STD_OUTPUT_HANDLE
                                              : STD_ERROR_HANDLE;
  return GetStdHandle(which);
}

// Writes the UTF-8 `data` to the console `h` as UTF-16, a piece at a time
// on the stack (nothing is allocated); a sequence cut at a piece's end is
// carried into the next.
SysError WriteConsoleText(HANDLE h, const char* data, size_t size) {
  constexpr size_t kPiece = 2048;
  wchar_t wide[kPiece + 2];
  while (size > 0) {
    size_t take = size < kPiece ? size : kPiece;
    // Back up to the start of a sequence so that none is split.
    if (take < size) {
      size_t back = take;
      while (back > take - 3 && (static_cast<unsigned char>(data[back]) & 0xC0) == 0x80) --back;
      if (back > 0) take = back;
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(take), wide, kPiece + 2);
    DWORD done = 0;
    for (int at = 0; at < n; at += static_cast<int>(done)) {
      if (!WriteConsoleW(h, wide + at, static_cast<DWORD>(n - at), &done, nullptr)) {
        return LastError();
      }
    }
    data += take;
    size -= take;
  }
  return {};
}

}  // namespace

SysError ErrorOf(unsigned long code) {
  using Kind = SysError::Kind;
  const int own = static_cast<int>(code);
  switch (code) {
    case 0:
      return {Kind::kNone, 0};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return {Kind::kNotFound, own};
    case ERROR_DIRECTORY:
      return {Kind::kNotDirectory, own};
    case kErrorStoppedOnLink:
    case ERROR_CANT_RESOLVE_FILENAME:
      return {Kind::kLink, own};
    case ERROR_TOO_MANY_OPEN_FILES:
      return {Kind::kNoDescriptors, own};
    case ERROR_NO_SYSTEM_RESOURCES:
      return {Kind::kSystemOutOfFiles, own};
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED:
      return {Kind::kUnsupported, own};
    default:
      return {Kind::kOther, own};
  }
}

SysError LastError() { return ErrorOf(GetLastError()); }

std::string SystemErrorText(int errnum) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(errnum), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string said = n > 0 && text ? std::string(text, n) : "error " + std::to_string(errnum);
  if (text) LocalFree(text);
  // One line, without the closing full stop.
  for (char& c : said) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!said.empty() && (said.back() == ' ' || said.back() == '.')) said.pop_back();
  return said;
}

std::string ErrorText(SysError err) {
  if (const char* text = LinuxText(static_cast<unsigned long>(err.code))) return text;
  std::string text = SystemErrorText(err.code);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::wstring Widened(const char* s, size_t n) {
  std::wstring out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool good = len > 0 && i + len <= n;
    for (size_t k = 1; good && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      good = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!good) {
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += len;
  }
  return out;
}

void AppendNarrowed(const wchar_t* w, size_t n, std::string* out) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = static_cast<uint16_t>(w[i]);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16_t>(w[++i]) - 0xDC00);
    }
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

SysError WriteFully(int fd, const char* data, size_t size) {
  const HANDLE h = StandardHandle(fd);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return ErrorOf(ERROR_INVALID_HANDLE);
  DWORD mode;
  if (GetConsoleMode(h, &mode)) return WriteConsoleText(h, data, size);
  while (size > 0) {
    DWORD done = 0;
    const DWORD want = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    if (!WriteFile(h, data, want, &done, nullptr)) {
      const DWORD code = GetLastError();
      // A reader that has gone ends the run quietly, as SIGPIPE does on
      // Linux.
      if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE) EndProcessNow(1);
      return ErrorOf(code);
    }
    data += done;
    size -= done;
  }
  return {};
}

bool DescriptorIsTerminal(int fd) {
  DWORD mode;
  return GetConsoleMode(StandardHandle(fd), &mode) != 0;
}

void HoldClosedStreams() {
  // A missing standard handle is never taken by a file the process opens:
  // writes to it fail as they are.
}

namespace {

struct Start {
  void (*fn)(void*);
  void* arg;
};

unsigned __stdcall RunStart(void* start) {
  const Start s = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  s.fn(s.arg);
  return 0;
}

struct StackCall {
  int (*fn)(void*);
  void* arg;
  int result;
};

unsigned __stdcall RunStackCall(void* call) {
  auto* c = static_cast<StackCall*>(call);
  c->result = c->fn(c->arg);
  return 0;
}

// A thread of `bytes` of stack reserved, or nullptr.
HANDLE Begin(size_t bytes, unsigned(__stdcall* fn)(void*), void* arg) {
  const uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(bytes), fn, arg,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

static_assert(sizeof(HANDLE) <= sizeof(ThreadHandle::bytes));

SysError StartThread(size_t stackBytes, void (*fn)(void* arg), void* arg, ThreadHandle* thread) {
  auto* start = new (std::nothrow) Start{fn, arg};
  if (start == nullptr) return ErrorOf(ERROR_NOT_ENOUGH_MEMORY);
  const HANDLE made = Begin(stackBytes, RunStart, start);
  if (made == nullptr) {
    const SysError e = ErrorOf(ERROR_NOT_ENOUGH_MEMORY);
    delete start;
    return e;
  }
  std::memcpy(thread->bytes, &made, sizeof made);
  return {};
}

void JoinThread(const ThreadHandle& thread) {
  HANDLE made;
  std::memcpy(&made, thread.bytes, sizeof made);
  WaitForSingleObject(made, INFINITE);
  CloseHandle(made);
}

int RunOnStack(size_t bytes, int (*fn)(void* arg), void* arg) {
  StackCall call{fn, arg, 0};
  const HANDLE made = Begin(bytes, RunStackCall, &call);
  if (made == nullptr) return fn(arg);
  WaitForSingleObject(made, INFINITE);
  CloseHandle(made);
  return call.result;
}

// Windows counts a thread's reads of files, not those the page cache
// answered apart from those it did not.
uint64_t ThreadDiskReads() { return 0; }

int AvailableCores() {
  // The processor groups the process may run in; in one group, the cores
  // of its affinity mask.
  USHORT groups[64];
  USHORT count = 64;
  if (GetProcessGroupAffinity(GetCurrentProcess(), &count, groups) && count > 1) {
    long total = 0;
    for (USHORT i = 0; i < count; ++i) total += GetActiveProcessorCount(groups[i]);
    return total > 0 ? static_cast<int>(total < (1 << 16) ? total : (1 << 16)) : 1;
  }
  DWORD_PTR mine = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) || mine == 0) return 1;
  return __builtin_popcountll(static_cast<unsigned long long>(mine));
}

void ShareOneAllocatorArena() {}

void GrowArenasInLargeSteps() {}

void LimitAddressSpaceToMemoryLimit() {
  // A Job object's memory limit fails an allocation rather than end the
  // process: nothing to lower.
}

LocalDateTime LocalTime(long long seconds) {
  // The C library's time zone: TZ where it is set, else the system's.
  const __time64_t t = static_cast<__time64_t>(seconds);
  struct tm local {};
  if (_localtime64_s(&local, &t) != 0) local = tm{};
  LocalDateTime when;
  when.year = local.tm_year + 1900;
  when.month = local.tm_mon + 1;
  when.day = local.tm_mday;
  when.hour = local.tm_hour;
  when.minute = local.tm_min;
  when.second = local.tm_sec;
  return when;
}

bool AddressSpaceFree(size_t bytes) {
  void* room = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
  if (room == nullptr) return false;
  VirtualFree(room, 0, MEM_RELEASE);
  return true;
}

bool AddressSpaceLimited() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits, nullptr)) {
    return false;  // in no job
  }
  const DWORD flags = limits.BasicLimitInformation.LimitFlags;
  return (flags & (JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY)) != 0;
}

void EndProcessNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

void AwaitProcessEnd() {
  for (;;) Sleep(INFINITE);
}

}  // namespace quillmark
