#pragma once

// What a report shows on a terminal: the records with the bytes of their
// texts that would drive it shown as escapes (Escapes::kTerminalRecord of
// base/terminal_text.h), for the listing and the CSV and Jira rows. The
// texts are escaped before they reach the table writer, so a VT or an FF
// of a name is shown as "\x0b" or "\x0c", not laid out; TAB and LF keep
// their meaning to the writer. The JSON export escapes for a
// terminal as JSON instead (report/json.h), so that its strings stay the
// same. Output to pipes and files is never changed.

#include "todo/todo.h"

namespace quillmark {

/// Makes `list` refer, in place of each record with a text that drives a
/// terminal, to a copy whose texts are escaped; the copies go to a block
/// of their own and their texts to the list's storage. The order stays.
void EscapeTodosForTerminal(TodoList* list);

}  // namespace quillmark
