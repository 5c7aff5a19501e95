#pragma once

// What a terminal is shown of a text that comes from a tree. A terminal is
// not a file: bytes that would drive it (ESC sequences that colour or
// retitle it, a CR that overwrites what came before) are shown as visible
// escapes, so that no tree can take over the screen of the user who reads
// a report or an error about it. The reports (report/terminal.h) and the
// fatal line (base/fatal.h) show their texts this way on a terminal; pipes
// and files get the bytes as they are.

#include <string>
#include <string_view>

namespace quillmark {

/// True when `text` holds a byte that would drive a terminal: a C0 control
/// other than TAB, LF, VT and FF (which the aligned writer consumes), DEL,
/// or a C1 control U+0080 to U+009F written in UTF-8.
bool DrivesTerminal(std::string_view text);

/// `text` with each such byte or character shown as an escape: "\x1b" for
/// the C0 controls and DEL, "\u009b" for the C1 controls.
std::string EscapeForTerminal(std::string_view text);

}  // namespace quillmark
