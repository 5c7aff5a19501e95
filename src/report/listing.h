#pragma once

// The table of a `parse` listing: one row per record, then an empty row.
//
// Each row is "user\tfile\tmessage\tlong timestamp\tpriority\n" laid out by
// the aligned column writer (report/tab_writer.h). When no field holds a
// byte that the writer treats specially (TAB, VT, LF, FF, 0xFF), every row
// has the same five cells and the rows form one block per column, so the
// widths are measured first and the rows streamed out, formatted on all
// cores when there are many; otherwise the rows go through the writer.
// Both ways lay each row out with the same rule (report/row_layout.h), so
// they give the same bytes.

#include <string>
#include <vector>

#include "base/output.h"
#include "todo/todo.h"

namespace quillmark {

/// Writes the rows of `todos`, in their order, and an empty row as an
/// aligned table to `out`. A failed write is remembered by `out`.
void WriteListing(const TodoList& todos, Output& out);

/// Appends one row of the table, before layout:
/// "user\tfile\tmessage\tlong timestamp\tpriority\n".
void AppendRow(const Todo& todo, std::string* out);

}  // namespace quillmark
