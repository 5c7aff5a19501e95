#pragma once

// The step from a line of text to the fields of one record.
//
// A candidate line is matched against the TODO pattern; a match gives the
// user, the trimmed message, the parsed timestamp and the priority digit.
// The search calls this for every line that holds "TODO(" and copies the
// fields of a match into the record it keeps.
//
//   LineFields f;
//   std::string err;
//   switch (ParseTodoLine(line, &f, &err)) {
//     case LineResult::kNone: ...          // no annotation on this line
//     case LineResult::kTodo: ...          // f holds its fields
//     case LineResult::kBadTimestamp: ...  // err says why; the run ends
//   }

#include <cstdint>
#include <string>
#include <string_view>

#include "todo/timestamp.h"

namespace quillmark {

/// The fields of an annotation. The texts are views into the line that was
/// parsed and are valid as long as its bytes are.
struct LineFields {
  std::string_view user;
  std::string_view message;  // trimmed of white space at both ends
  Timestamp timestamp;
  int64_t priority = 0;  // 0 to 9
};

enum class LineResult {
  kNone,          // the line holds no match of the pattern
  kTodo,          // a match whose timestamp fits Format
  kBadTimestamp,  // a match whose timestamp does not: *err says why
};

/// Matches `line` (without its line end) and fills *fields on a match. On
/// kBadTimestamp sets *err to the timestamp parser's message, which quotes
/// the timestamp's text; the caller adds where the line stands.
LineResult ParseTodoLine(std::string_view line, LineFields* fields, std::string* err);

}  // namespace quillmark
