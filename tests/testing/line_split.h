#pragma once

// The candidate lines of a text found the naive way, by splitting it at
// every LF: what the line scanner (src/search/line_scanner) must hand on,
// for any read size.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reference {

/// One candidate line: its text from the first "TODO(" to its end, without
/// the LF and one CR before it, and the offset at which the line starts.
using CandidateLine = std::pair<std::string, uint64_t>;

/// The lines of `text` split at LF that are no longer than
/// quillmark::kMaxLine bytes before their LF and hold "TODO(", in order.
std::vector<CandidateLine> CandidateLines(std::string_view text);

}  // namespace reference
