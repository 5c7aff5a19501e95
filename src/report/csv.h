#pragma once

// The comma-separated rows of `export csv` and `export jira`.
//
//   csv:   user,file,message,2016-05-13 18:54:00 +0000 UTC,2
//   jira:  message,user,user,2
//
// A field that holds a comma, a double quote, a CR or an LF is quoted as
// RFC 4180 says, so every reader sees the right columns; every other field
// is written as it is.

#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "todo/todo.h"

namespace quillmark {

/// Appends `field` as one CSV field: unchanged, unless it holds a comma, a
/// double quote, a CR or an LF; then wrapped in double quotes with every
/// double quote inside doubled.
void AppendCsvField(std::string_view field, std::string* out);

/// Appends the row of `export csv` for `todo`, without its line end.
void AppendCsvRow(const Todo& todo, std::string* out);

/// Appends the row of `export jira` for `todo`, without its line end.
void AppendJiraRow(const Todo& todo, std::string* out);

/// Writes one line per record, formatted by `row`, to `out` in order;
/// formatted on all cores when there are many.
void WriteCsvRows(const RecordList& todos, void (*row)(const Todo&, std::string*), Output& out);

}  // namespace quillmark
