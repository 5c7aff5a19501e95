// The helpers of test_util.h that need the system, for Windows: the built
// binary started with CreateProcessW, its two streams read through pipes
// by a thread each, so that neither fills while the other is read.

#include <stdlib.h>
#include <windows.h>

#include <filesystem>
#include <thread>

#include "test_util.h"

namespace testing_util {

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// A path that Windows takes: one from the root of the Unix file system (the
// build's own paths, under Wine) is on drive Z:, and "/dev/null" is NUL.
std::wstring WindowsPath(const std::string& path) {
  if (path == "/dev/null") return L"NUL";
  std::wstring wide = Wide(path);
  if (!wide.empty() && wide[0] == L'/') wide = L"Z:" + wide;
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

// `arg` quoted so that the C library's parse of a command line gives it
// back as it is: backslashes are doubled only before a quote.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// Reads `pipe` into `sink` until its writers are gone, then closes it.
void Drain(HANDLE pipe, std::string* sink) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) sink->append(buf, n);
  CloseHandle(pipe);
}

// A pipe whose write end the child inherits and whose read end it does not.
bool ChildPipe(HANDLE* read, HANDLE* write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(read, write, &inherit, 0)) return false;
  SetHandleInformation(*read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(Wide(path)), ec);
}

bool MakeLink(const std::string& target, const std::string& path) {
  // A link to a directory says so when it is made; one to nothing is a
  // link to a file.
  namespace fs = std::filesystem;
  const fs::path link(Wide(path));
  const fs::path to(Wide(target));
  std::error_code ec;
  const bool dir = fs::is_directory(to.is_absolute() ? to : link.parent_path() / to, ec);
  std::wstring wideTarget = to.wstring();
  for (wchar_t& c : wideTarget) {
    if (c == L'/') c = L'\\';
  }
  const DWORD flags = (dir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 2 /* unprivileged */;
  // Wine's CreateSymbolicLinkW says it made the link and makes nothing:
  // a link is made only if it is there afterwards.
  return CreateSymbolicLinkW(link.wstring().c_str(), wideTarget.c_str(), flags) != 0 &&
         GetFileAttributesW(link.wstring().c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeFifo(const std::string& /*path*/) { return false; }

bool SetMode(const std::string& /*path*/, unsigned /*mode*/) { return false; }

bool RunsAsRoot() { return false; }

void SetEnvironment(const char* name, const char* value) {
  // An empty value removes the variable from the C library's copy, which
  // is the one its time zone is read from.
  _putenv_s(name, value ? value : "");
}

RunResult RunQuillmarkAs(const std::string& dir, const std::vector<std::string>& args,
                         const RunAs& as) {
  RunResult result;
  if (as.switchUser || as.freeDescriptors >= 0 || as.noArguments) {
    result.status = 127;
    result.err = "no other user, descriptor limit or empty argument vector on Windows\n";
    return result;
  }
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!ChildPipe(&outRead, &outWrite)) return result;
  if (!ChildPipe(&errRead, &errWrite)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return result;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!as.stdoutPath.empty()) {
    CloseHandle(outWrite);
    outWrite = CreateFileW(WindowsPath(as.stdoutPath).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  }
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = outWrite;
  start.hStdError = errWrite;
  const std::wstring binary = WindowsPath(as.binary);
  std::wstring line = Quoted(binary);
  for (const std::string& arg : args) line += L" " + Quoted(Wide(arg));
  const std::wstring where = WindowsPath(dir);
  PROCESS_INFORMATION child{};
  const bool started = outWrite != INVALID_HANDLE_VALUE &&
                       CreateProcessW(binary.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, where.c_str(), &start, &child);
  // The child holds its own copies: the pipes end when it does.
  if (outWrite != INVALID_HANDLE_VALUE) CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  std::thread errReader(Drain, errRead, &result.err);
  std::thread outReader(Drain, outRead, &result.out);
  if (started) {
    if (WaitForSingleObject(child.hProcess, as.timeoutSeconds * 1000) != WAIT_OBJECT_0) {
      TerminateProcess(child.hProcess, 128 + 14);
      WaitForSingleObject(child.hProcess, INFINITE);
    }
    DWORD status = 127;
    GetExitCodeProcess(child.hProcess, &status);
    result.status = static_cast<int>(status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  } else {
    result.status = 127;
  }
  outReader.join();
  errReader.join();
  return result;
}

}  // namespace testing_util
