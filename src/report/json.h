#pragma once

// The JSON text of `export json`: one compact line,
//
//   {"todos":[{"user":"dev","file":"a.c","message":"fix","timestamp":
//   "2016-05-13T18:54:00Z","priority":2}]}
//
// keys in that order, {"todos":[]} when there are no records. Strings are
// the bytes the JSON library (nlohmann/json, the reference of the tests)
// writes for them in replace mode: bytes that are not valid UTF-8 become
// U+FFFD, and every control character is escaped, so the text holds no TAB
// or line end and passes the aligned writer unchanged. They are encoded
// here rather than by the library, which asks for memory for each string:
// the export has all the memory it needs before its first byte.
//
// The text for a terminal is the same JSON value with DEL and the C1
// controls U+0080 to U+009F escaped too, as \u007f and \u0080 to \u009f
// (a terminal shows DEL as nothing, which would hide what a text holds).
// The library's escapes already keep the C0 controls off the screen, and
// bytes that are not valid UTF-8, a lone 0x80 to 0x9F among them, are
// U+FFFD in both texts. No other escaping runs before it, so a reader of the screen and a reader of a pipe get the same
// strings.

#include <functional>
#include <string_view>
#include <vector>

#include "todo/todo.h"

namespace quillmark {

/// Hands the JSON text of `todos` to `put` piece by piece as it is built,
/// in pieces of up to kIoChunk bytes, without its line end: the text for a
/// terminal when `forTerminal`, else the library's bytes. All memory it
/// needs is had before the first piece is handed on.
void WriteTodosJson(const TodoList& todos, const std::function<void(std::string_view)>& put,
                    bool forTerminal = false);

}  // namespace quillmark
