#pragma once

// Helpers shared by the tests: scratch directories, small trees, and runs of
// the built binary with its streams captured. Portable: what needs the
// system (starting the binary, the environment, removing a tree) is
// declared here and defined for POSIX in tests/run_tool/run_tool_posix.cpp
// and for Windows in tests/run_tool/run_tool_windows.cpp.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_util {

/// The emulator that a cross-built binary runs under (qemu-user, which
/// needs threads, stack and address space of its own beside the program's;
/// Wine for the Windows build), or null for a native build.
#ifdef QUILLMARK_EMULATOR
inline constexpr const char* kEmulator = QUILLMARK_EMULATOR;
#else
inline constexpr const char* kEmulator = nullptr;
#endif

/// Whether the tests and the tool are built for Windows.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

/// Skips the rest of a test on Windows, where what it looks at does not
/// exist (`why` says what is missing there). For test bodies, which include
/// GoogleTest.
#define QUILLMARK_SKIP_ON_WINDOWS(why) \
  if (!::testing_util::kWindows) {     \
  } else                               \
    GTEST_SKIP() << "not on Windows: " << why

/// Removes the tree at `path` with all it holds, rights taken away by a
/// test and paths longer than the system takes in one call included.
void RemoveTree(const std::string& path);

/// Sets the variable `name` of this process's environment to `value`, or
/// removes it where `value` is null.
void SetEnvironment(const char* name, const char* value);

/// Makes `path` a symbolic link to `target` (relative to the link's
/// directory, or absolute), as an unprivileged user may on Windows 10 and
/// Wine; false where it cannot be made.
bool MakeLink(const std::string& target, const std::string& path);

/// Makes `path` a named pipe; false where it cannot be made, as on Windows,
/// whose file systems hold none.
bool MakeFifo(const std::string& path);

/// Sets the POSIX rights of `path` to `mode`; false where it cannot, as on
/// Windows, which has no such rights.
bool SetMode(const std::string& path, unsigned mode);

/// Whether the tests run as root, whom no rights keep from reading.
bool RunsAsRoot();

/// A fresh directory, only its owner's, below the system's temporary one
/// ($TMPDIR or /tmp on POSIX), removed with all it holds. Its path is in
/// UTF-8.
class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    std::random_device device;
    std::mt19937_64 random(
        (static_cast<uint64_t>(device()) << 32) ^ device() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path made = base / ("quillmark-test-" + std::to_string(random() % 1000000000000));
      if (!fs::create_directory(made, ec)) continue;
      fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace, ec);
      const std::u8string name = made.u8string();
      path_.assign(name.begin(), name.end());
      return;
    }
  }
  ~TempDir() {
    if (!path_.empty()) RemoveTree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

/// Writes `content` to `path`, creating the parent directories.
inline void WriteFile(const std::string& path, const std::string& content) {
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

/// "TODO(" followed by `rest`, put together at run time. quillmark must run
/// clean over its own tree, build output included. In an object file the
/// text of a string literal runs on, past its NUL, into the literals placed
/// after it, up to the next LF: a literal holding "TODO(" and a user with
/// no LF after them can meet the timestamp-like text of another literal
/// (a long form such as "2016-05-13 18:54:00") and make a line that stops a
/// run. So tests write such text, and every line that stops a run, as
/// TodoLine("dev) x 2016-05-13 18:54 2"); text with an LF after its last
/// "TODO(" may stay a literal.
inline std::string TodoLine(std::string_view rest) {
  std::string line = "TODO";
  line += '(';
  line += rest;
  return line;
}

/// Makes files below `root` from (relative path, content) pairs.
inline void MakeTree(const std::string& root,
                     const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [rel, content] : files) WriteFile(root + "/" + rel, content);
}

/// An argument list for failure messages: "[parse][-d]".
inline std::string Shown(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& arg : args) shown += "[" + arg + "]";
  return shown;
}

/// Bytes for failure messages: TAB as \t, LF as \n, other control bytes
/// and bytes from 0x7F as \xHH, the rest as they are.
inline std::string ShowBytes(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (unsigned char c : s) {
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

/// The fatal-log line without its local date and time prefix
/// ("YYYY/MM/DD HH:MM:SS "), or "" when `err` is not one such line.
inline std::string StripLogPrefix(const std::string& err) {
  if (err.size() < 21 || err[4] != '/' || err[7] != '/' || err[10] != ' ' || err[13] != ':' ||
      err[16] != ':' || err[19] != ' ' || err.back() != '\n' || err.find('\n') != err.size() - 1) {
    return "";
  }
  return err.substr(20);
}

/// Reads the pipes `outFd` and `errFd` into result->out and result->err
/// until both end, then closes them. They may be non-blocking. POSIX only.
void ReadToEnd(int outFd, int errFd, RunResult* result);

/// How RunQuillmarkAs starts the binary.
struct RunAs {
  /// When true, the child drops its supplementary groups and takes `gid`
  /// and `uid` before it starts the binary; only root can do that, and
  /// only on POSIX.
  bool switchUser = false;
  unsigned uid = 65534;  // nobody
  unsigned gid = 65534;
  /// The binary is ended after this many seconds (on POSIX by SIGALRM), so
  /// a run that blocks ends with status 128 + SIGALRM (14) instead of
  /// hanging the test.
  unsigned timeoutSeconds = 60;
  /// The binary to run. On Windows a path from the root of the Unix file
  /// system, as the build names it, is taken as one on Wine's drive Z:.
  std::string binary = QUILLMARK_BINARY;
  /// When not empty, standard output goes to this file (for example
  /// /dev/full) instead of being captured; /dev/null is NUL on Windows.
  std::string stdoutPath = "";
  /// When not negative, the binary starts with a limit of
  /// kInheritedLimit descriptors (soft and hard), all of them open but
  /// this many: as if its parent left it little room. POSIX only.
  int freeDescriptors = -1;
  /// When true, the binary starts with no arguments at all, not even its
  /// own path, and an empty environment. POSIX only.
  bool noArguments = false;
};

/// The descriptor limit of RunAs::freeDescriptors.
inline constexpr int kInheritedLimit = 4096;

/// The status RunQuillmarkAs gives when the child could not switch user, or
/// could not enter `dir` as that user.
inline constexpr int kCannotSwitchUser = 126;

/// Runs the built quillmark in `dir` with `args` as `as` says, with its
/// standard output and standard error captured. Status 127 where it could
/// not be started (or `as` asks for what the system cannot do).
RunResult RunQuillmarkAs(const std::string& dir, const std::vector<std::string>& args,
                         const RunAs& as);

/// Runs the built quillmark in `dir` with `args`, its streams captured. When
/// `stdoutPath` is given, standard output goes to that file instead.
inline RunResult RunQuillmark(const std::string& dir, const std::vector<std::string>& args,
                              const std::string& stdoutPath = "") {
  RunAs as;
  as.stdoutPath = stdoutPath;
  return RunQuillmarkAs(dir, args, as);
}

}  // namespace testing_util
