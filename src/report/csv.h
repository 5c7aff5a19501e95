#pragma once

// The comma-separated rows of `export csv` and `export jira`.
//
//   csv:   user,file,message,2016-05-13 18:54:00 +0000 UTC,2
//   jira:  message,user,user,2
//
// A field that holds a comma, a double quote, a CR or an LF is quoted as
// RFC 4180 says, so every reader sees the right columns; every other field
// is written as it is.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/output.h"
#include "todo/todo.h"

namespace quillmark {

/// Appends `field` as one CSV field: unchanged, unless it holds a comma, a
/// double quote, a CR or an LF; then wrapped in double quotes with every
/// double quote inside doubled.
void AppendCsvField(std::string_view field, std::string* out);

/// One of the two row layouts: the most bytes the row of a record takes,
/// and the writing of that row, without its line end, at `at`, which
/// returns where it ends.
struct CsvRowFormat {
  size_t (*room)(const Todo& todo);
  char* (*write)(const Todo& todo, char* at);
};

/// The row of `export csv`: user, file, message, long timestamp, priority.
extern const CsvRowFormat kCsvRow;
/// The row of `export jira`: message, user, user, priority.
extern const CsvRowFormat kJiraRow;

/// Writes one line per record in the layout `format` to `out` in order;
/// formatted on all cores when there are many. All memory it needs is had
/// before its first byte is written.
void WriteCsvRows(const TodoList& todos, const CsvRowFormat& format, Output& out);

}  // namespace quillmark
