#pragma once

// Strict UTF-8 (RFC 3629) decoding written apart from src/base/utf8, straight
// from the table of well-formed byte sequences, so that the two can be
// checked against each other and the references below rest on neither.

#include <cstddef>
#include <string_view>

namespace reference::utf8 {

/// Length of the well-formed sequence that begins at s[i], or 0 when none
/// begins there (also when i is at or past the end).
size_t SequenceAt(std::string_view s, size_t i);

/// True when all of `s` is well-formed UTF-8.
bool IsValid(std::string_view s);

/// The number of characters in `s`: each well-formed sequence counts one,
/// and so does each byte that begins none.
size_t CharCount(std::string_view s);

}  // namespace reference::utf8
