#include "testing/line_split.h"

#include "search/line_scanner.h"

namespace reference {

std::vector<CandidateLine> CandidateLines(std::string_view text) {
  std::vector<CandidateLine> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    // The limit counts the CR that is dropped.
    if (line.size() <= quillmark::kMaxLine) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const size_t hit = line.find("TODO(");
      if (hit != std::string_view::npos) lines.emplace_back(std::string(line.substr(hit)), start);
    }
    // Without an LF this was the last line; going on, npos + 1 would wrap to 0 and start over.
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

}  // namespace reference
