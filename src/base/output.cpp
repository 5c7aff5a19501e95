#include "base/output.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace quillmark {

int WriteFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      // Full and non-blocking: wait for room. A reader that has gone, or
      // another fault, shows in the next write.
      pollfd room = {fd, POLLOUT, 0};
      while (poll(&room, 1, -1) < 0 && errno == EINTR) {
      }
      continue;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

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
  if (!failed()) errorNumber = WriteFully(fd, data, size);
}

}  // namespace quillmark
