#pragma once

// Where two long texts part, for failure messages that would otherwise
// print megabytes.

#include <cstddef>
#include <string_view>

namespace testing_util {

/// The offset of the first byte at which `a` and `b` differ, the length of
/// the shorter one when it is a prefix of the other, or npos when they are
/// equal.
inline size_t FirstDifference(std::string_view a, std::string_view b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i == a.size() && i == b.size() ? std::string_view::npos : i;
}

}  // namespace testing_util
