#pragma once

// What a report shows on a terminal. A terminal is not a file: bytes of a
// record that would drive it (ESC sequences that colour or retitle it, a
// CR that overwrites what came before) are shown as visible escapes, so
// that no tree can take over the screen of the user who reads its report.
// Output to pipes and files is never changed.

#include <string>
#include <string_view>
#include <vector>

#include "todo/todo.h"

namespace quillmark {

/// True when `text` holds a byte that would drive a terminal: a C0 control
/// other than TAB, LF, VT and FF (which the aligned writer consumes), DEL,
/// or a C1 control U+0080 to U+009F written in UTF-8.
bool DrivesTerminal(std::string_view text);

/// `text` with each such byte or character shown as an escape: "\x1b" for
/// the C0 controls and DEL, "\u009b" for the C1 controls.
std::string EscapeForTerminal(std::string_view text);

/// Makes `list` refer, in place of each record with a text that drives a
/// terminal, to a copy whose texts are escaped; the copies go to a block
/// of their own and their texts to the list's storage. The order stays.
void EscapeRecordsForTerminal(TodoList* list);

}  // namespace quillmark
