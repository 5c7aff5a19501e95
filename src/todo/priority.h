#pragma once

// Priorities: the scale that `show priorities` prints, and the one way a
// record's priority is written in every report.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace quillmark {

/// The priority scale: number to label, 1 "Extremely important" to 5 "Not
/// at all important". Built while the program starts and never changed. An
/// unordered map: readers that need an order sort the numbers themselves.
extern const std::unordered_map<int, std::string> Priorities;

/// The most bytes WritePriority writes.
inline constexpr size_t kPriorityMax = 20;

/// Writes `priority` in decimal at `out`, which has room for kPriorityMax
/// bytes, and returns the end of what it wrote.
char* WritePriority(int64_t priority, char* out);

/// Appends `priority` in decimal.
void AppendPriority(int64_t priority, std::string* out);

}  // namespace quillmark
