#pragma once

// What a report shows on a terminal: the records with the bytes of their
// texts that would drive it shown as escapes (base/terminal_text.h).
// Output to pipes and files is never changed.

#include "todo/todo.h"

namespace quillmark {

/// Makes `list` refer, in place of each record with a text that drives a
/// terminal, to a copy whose texts are escaped; the copies go to a block
/// of their own and their texts to the list's storage. The order stays.
void EscapeTodosForTerminal(TodoList* list);

}  // namespace quillmark
