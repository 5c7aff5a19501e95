#include "base/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/terminal_text.h"
#include "os/os.h"

namespace quillmark {

namespace {

// Writes "YYYY/MM/DD HH:MM:SS " for the local time `now` into buf, which
// has room for kPrefixRoom bytes; returns the length.
constexpr size_t kPrefixRoom = 64;
size_t WritePrefix(std::time_t now, char* buf) {
  const LocalDateTime local = LocalTime(static_cast<long long>(now));
  int n = std::snprintf(buf, kPrefixRoom, "%04d/%02d/%02d %02d:%02d:%02d ", local.year, local.month,
                        local.day, local.hour, local.minute, local.second);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

std::string FatalLine(std::string_view text, std::time_t now, bool onTerminal) {
  char prefix[kPrefixRoom];
  std::string line(prefix, WritePrefix(now, prefix));
  // The text names paths and quotes lines of the tree: a line break in them
  // would make one failure read as two lines, the second as forged as the
  // tree likes, and a terminal would obey their controls.
  line.append(WithEscapes(text, onTerminal ? Escapes::kTerminalLine : Escapes::kLineBreaks));
  line.push_back('\n');
  return line;
}

void Fatal(Io& io, std::string_view text) {
  io.out.Flush();
  io.err.Write(FatalLine(text, std::time(nullptr), io.err.IsTerminal()));
  io.err.Flush();
  EndProcessNow(1);
}

void OutOfMemory() {
  // Threads may run out together: the first says it and ends the process,
  // the others wait for that.
  static std::atomic<bool> said{false};
  if (said.exchange(true)) AwaitProcessEnd();
  // No allocation on this way out: the line is put together on the stack.
  static constexpr std::string_view kText = "out of memory\n";
  char line[kPrefixRoom + kText.size()];
  size_t n = WritePrefix(std::time(nullptr), line);
  std::memcpy(line + n, kText.data(), kText.size());
  if (WriteFully(kStandardError, line, n + kText.size())) {
    // Nothing is left to report it on; the status says it.
  }
  EndProcessNow(1);
}

}  // namespace quillmark
