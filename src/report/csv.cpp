#include "report/csv.h"

#include <cstring>

#include "base/parallel.h"
#include "todo/priority.h"
#include "todo/timestamp.h"

namespace quillmark {

namespace {

// The most bytes `field` takes as a CSV field: quoted, every double quote
// doubled.
size_t FieldRoom(std::string_view field) {
  size_t quotes = 0;
  const char* end = field.data() + field.size();
  // An empty view skips the loop, so memchr is not handed its possibly null pointer.
  for (const char* p = field.data(); p != end; ++quotes, ++p) {
    p = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
    if (p == nullptr) break;
  }
  // The 2 is for the enclosing quotes, counted even if the field goes out bare: a"b gives 3 + 1 +
  // 2 = 6.
  return field.size() + quotes + 2;
}

// Writes `field` as one CSV field at `at`, which has FieldRoom(field)
// bytes; returns where it ends.
char* WriteField(std::string_view field, char* at) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    // An empty view may hold no pointer at all.
    if (!field.empty()) std::memcpy(at, field.data(), field.size());
    return at + field.size();
  }
  *at++ = '"';
  for (char c : field) {
    if (c == '"') *at++ = '"';
    *at++ = c;
  }
  *at++ = '"';
  return at;
}

size_t CsvRoom(const Todo& todo) {
  // The 4 is for the commas between five columns; WriteCsvRows counts the line end.
  return FieldRoom(todo.User()) + FieldRoom(todo.File()) + FieldRoom(todo.Message()) +
         kLongFormMax + kPriorityMax + 4;
}

char* WriteCsvRow(const Todo& todo, char* at) {
  at = WriteField(todo.User(), at);
  *at++ = ',';
  at = WriteField(todo.File(), at);
  *at++ = ',';
  at = WriteField(todo.Message(), at);
  *at++ = ',';
  at = WriteLongForm(todo.Timestamp(), at);
  *at++ = ',';
  return WritePriority(todo.Priority(), at);
}

size_t JiraRoom(const Todo& todo) {
  return FieldRoom(todo.Message()) + 2 * FieldRoom(todo.User()) + kPriorityMax + 3;
}

char* WriteJiraRow(const Todo& todo, char* at) {
  at = WriteField(todo.Message(), at);
  *at++ = ',';
  at = WriteField(todo.User(), at);
  *at++ = ',';
  at = WriteField(todo.User(), at);
  *at++ = ',';
  return WritePriority(todo.Priority(), at);
}

}  // namespace

const CsvRowFormat kCsvRow = {CsvRoom, WriteCsvRow};
const CsvRowFormat kJiraRow = {JiraRoom, WriteJiraRow};

void AppendCsvField(std::string_view field, std::string* out) {
  const size_t old = out->size();
  // Grown to the upper bound, then cut to what was written. `field` must not view `out`, whose
  // bytes may move here.
  out->resize(old + FieldRoom(field));
  char* end = WriteField(field, out->data() + old);
  out->resize(static_cast<size_t>(end - out->data()));
}

void WriteCsvRows(const TodoList& todos, const CsvRowFormat& format, Output& out) {
  const size_t room = MostChunkRoom(todos.size(), [&](size_t begin, size_t end) {
    size_t bytes = 0;
    // Each row and its line end.
    for (size_t i = begin; i < end; ++i) bytes += format.room(todos[i]) + 1;
    return bytes;
  });
  ParallelRows(
      todos.size(), room,
      [&](size_t begin, size_t end, char* at) {
        // Rows are packed end to end, so the end returned may fall short of the room counted.
        for (size_t i = begin; i < end; ++i) {
          at = format.write(todos[i], at);
          *at++ = '\n';
        }
        return at;
      },
      [&](std::string_view rows) { out.Write(rows); });
}

}  // namespace quillmark
