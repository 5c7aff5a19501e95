/*
 * Gathers text into writes of about kIoChunk bytes for a descriptor, or, when the descriptor is
 * negative, keeps it all in memory.
 */
#include "base/output.h"

namespace quillmark {

Output::Output(int fd) : fd(fd) { buffer.reserve(kIoChunk); }

Output::Output() : fd(-1) {}

// Flush's result is lost here, so a caller that must know of a failure flushes first.
Output::~Output() { Flush(); }

void Output::Write(std::string_view text) {
  if (fd < 0) {
    buffer.append(text);
    return;
  }
  if (failed()) return;
  if (buffer.size() + text.size() <= kIoChunk) {
    buffer.append(text);
    return;
  }
  // Too big to buffer: send what is held, then large pieces straight on.
  Flush();
  if (text.size() >= kIoChunk) {
    WriteAll(text.data(), text.size());
  } else {
    buffer.append(text);
  }
}

bool Output::IsTerminal() const { return fd >= 0 && DescriptorIsTerminal(fd); }

bool Output::Flush() {
  if (fd >= 0 && !buffer.empty()) {
    WriteAll(buffer.data(), buffer.size());
    buffer.clear();
  }
  return !failed();
}

void Output::WriteAll(const char* data, size_t size) {
  // Once a write has failed nothing more is sent, so no later text follows a gap.
  if (!failed()) firstError = WriteFully(fd, data, size);
}

}  // namespace quillmark
