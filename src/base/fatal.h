#pragma once

// The fatal log: the one line, dated in local time, with which a run that
// cannot go on ends. Its error texts are ErrorText(SysError) of os/os.h.

#include <ctime>
#include <string>
#include <string_view>

#include "base/output.h"

namespace quillmark {

/// The fatal-log line for `text` at the local time `now`:
/// "YYYY/MM/DD HH:MM:SS text\n", always one line: the LF, VT, FF and CR
/// of `text` are shown as escapes, and with `onTerminal` all its bytes that
/// would drive a terminal too (base/terminal_text.h). The rest of `text`
/// stays as it is.
std::string FatalLine(std::string_view text, std::time_t now, bool onTerminal = false);

/// Ends the process with status 1 after writing FatalLine(text) to io.err,
/// escaped for a terminal when io.err is one. What is already in io.out is
/// handed on first, so that text written before the failure (a heading) is
/// not lost; nothing else is flushed.
[[noreturn]] void Fatal(Io& io, std::string_view text);

/// Ends the process with status 1 after writing FatalLine("out of memory")
/// straight to standard error: what memory runs out for cannot be reported
/// through buffers that may need more of it.
[[noreturn]] void OutOfMemory();

}  // namespace quillmark
