/*
 * Finds the control characters that would drive a terminal and rewrites them as visible escapes;
 * the check and the rewriting share the same two tests, so they agree on what counts.
 */
#include "base/terminal_text.h"

#include <cstdio>

namespace quillmark {

namespace {

bool IsC0(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f') || c == 0x7F;
}

// C1 controls in UTF-8: 0xC2 followed by 0x80 to 0x9F.
bool IsC1At(std::string_view text, size_t i) {
  // The size is tested before the next byte is read, so a 0xC2 that ends the text passes as
  // ordinary.
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

bool DrivesTerminal(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsC0(static_cast<unsigned char>(text[i])) || IsC1At(text, i)) return true;
  }
  return false;
}

std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  char buf[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsC0(c)) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (IsC1At(text, i)) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace quillmark
