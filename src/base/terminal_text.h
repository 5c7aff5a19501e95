#pragma once

// What a terminal, or a log, is shown of a text that comes from a tree. A
// terminal is not a file: bytes that would drive it (ESC sequences that
// colour or retitle it, a CR that overwrites what came before, a C1 control
// that an 8-bit terminal obeys) are shown as visible escapes, so that no
// tree can take over the screen of the user who reads a report or an error
// about it. The reports (report/terminal.h) show their records this way on
// a terminal, and pipes and files get the bytes as they are. The fatal line
// (base/fatal.h) is one line wherever it goes: a pipe or a file is shown
// its line breaks as escapes, and a terminal all that would drive it too.

#include <string>
#include <string_view>

namespace quillmark {

/// Which bytes of a text are shown as escapes. The escapes are "\x1b" for
/// a byte (lower-case hex) and "\u009b" for a C1 control written in UTF-8.
enum class Escapes {
  /// A record's text on a terminal, before it goes into a listing or an
  /// export: the C0 controls but TAB and LF (a cell's end and a line's end
  /// to the table writer), DEL, the C1 controls U+0080 to U+009F written in
  /// UTF-8, and the bytes 0x80 to 0x9F that are not part of a valid UTF-8
  /// character. A valid character whose bytes include 0x80 to 0x9F (U+201B
  /// is E2 80 9B) stays as it is, and so does every other byte.
  kTerminalRecord,
  /// The fatal line's text on a terminal: as kTerminalRecord, and LF too,
  /// so that the text stays on its one line.
  kTerminalLine,
  /// The fatal line's text in a pipe or a file: only LF, VT, FF and CR,
  /// which log readers take for line breaks, so that a name cannot make
  /// one failure read as two lines.
  kLineBreaks,
};

/// True when `text` holds a byte or character that `escapes` shows as an
/// escape.
bool NeedsEscapes(std::string_view text, Escapes escapes);

/// `text` with each byte or character that `escapes` names shown as its
/// escape, and everything else as it is.
std::string WithEscapes(std::string_view text, Escapes escapes);

}  // namespace quillmark
