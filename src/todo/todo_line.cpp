/*
 * Turns the offsets MatchLine reports into views of the caller's line, copying no text.
 */
#include "todo/todo_line.h"

#include "base/utf8.h"
#include "todo/match.h"

namespace quillmark {

LineResult ParseTodoLine(std::string_view line, LineFields* fields, std::string* err) {
  LineMatch m;
  if (!MatchLine(line, &m)) return LineResult::kNone;
  std::string_view stamp = line.substr(m.timestampBegin, m.timestampEnd - m.timestampBegin);
  // Parsed before the other fields are set, so on kBadTimestamp user, message and priority keep
  // their earlier values.
  if (!ParseTimestamp(stamp, &fields->timestamp, err)) return LineResult::kBadTimestamp;
  fields->user = line.substr(m.userBegin, m.userEnd - m.userBegin);
  fields->message = TrimSpace(line.substr(m.msgBegin, m.msgEnd - m.msgBegin));
  fields->priority = line[m.priorityAt] - '0';
  return LineResult::kTodo;
}

}  // namespace quillmark
