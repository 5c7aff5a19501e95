#include "base/output.h"

#include <errno.h>
#include <unistd.h>

namespace quillmark {

Output::Output(int fd) : fd(fd) { buffer.reserve(kCapacity); }

Output::Output() : fd(-1) {}

Output::~Output() { Flush(); }

void Output::Write(std::string_view text) {
  if (fd < 0) {
    buffer.append(text);
    return;
  }
  if (failed()) return;
  if (buffer.size() + text.size() <= kCapacity) {
    buffer.append(text);
    return;
  }
  // Too big to buffer: send what is held, then large pieces straight on.
  Flush();
  if (text.size() >= kCapacity) {
    WriteAll(text.data(), text.size());
  } else {
    buffer.append(text);
  }
}

bool Output::IsTerminal() const { return fd >= 0 && isatty(fd) == 1; }

bool Output::Flush() {
  if (fd >= 0 && !buffer.empty()) {
    WriteAll(buffer.data(), buffer.size());
    buffer.clear();
  }
  return !failed();
}

void Output::WriteAll(const char* data, size_t size) {
  while (size > 0 && !failed()) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      errorNumber = errno;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace quillmark
