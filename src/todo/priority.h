#pragma once

#include <string>
#include <unordered_map>

namespace quillmark {

/// The priority scale: number to label, 1 "Extremely important" to 5 "Not
/// at all important". Built while the program starts and never changed. An
/// unordered map: readers that need an order sort the numbers themselves.
extern const std::unordered_map<int, std::string> Priorities;

}  // namespace quillmark
