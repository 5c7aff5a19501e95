#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmark {

std::string FatalLine(std::string_view text, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(prefix);
  line.append(text);
  line.push_back('\n');
  return line;
}

void Fatal(Io& io, std::string_view text) {
  io.out.Flush();
  io.err.Write(FatalLine(text, std::time(nullptr)));
  io.err.Flush();
  std::_Exit(1);
}

std::string ErrorText(int errnum) {
  char buf[256];
  // The GNU strerror_r returns the text, which may not live in buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace quillmark
