/*
 * Counts the records that need escaping, copies just those, and points their list entries at the
 * copies; when there are none, the list is left untouched.
 */
#include "report/terminal.h"

#include <string>
#include <vector>

#include "base/terminal_text.h"

namespace quillmark {

void EscapeTodosForTerminal(TodoList* list) {
  auto drives = [](const Todo& todo) {
    constexpr Escapes kEscapes = Escapes::kTerminalRecord;
    return NeedsEscapes(todo.User(), kEscapes) || NeedsEscapes(todo.File(), kEscapes) ||
           NeedsEscapes(todo.Message(), kEscapes);
  };
  TodoRefs& refs = list->refs;
  size_t count = 0;
  // Uses the same test as the loop below, so the reserved count matches the copies pushed.
  for (const Todo* todo : refs) count += drives(*todo);
  if (count == 0) return;
  // Room for every copy first: the block must not move once referred to.
  std::vector<Todo> copies;
  copies.reserve(count);
  auto escaped = [](std::string_view text) {
    return NeedsEscapes(text, Escapes::kTerminalRecord)
               ? WithEscapes(text, Escapes::kTerminalRecord)
               : std::string(text);
  };
  for (const Todo*& todo : refs) {
    if (!drives(*todo)) continue;
    std::string_view file = todo->File();
    if (NeedsEscapes(file, Escapes::kTerminalRecord)) {
      // The view would outlive a temporary string, so the escaped name is put in storage first.
      file = list->storage.Add(WithEscapes(file, Escapes::kTerminalRecord));
    }
    copies.push_back(StoredTodo(list->storage, escaped(todo->User()), file,
                                escaped(todo->Message()), todo->Timestamp(), todo->Priority()));
    todo = &copies.back();
  }
  // Moving the vector hands over its allocation, so the pointers now in refs stay valid.
  list->Buckets().push_back(std::move(copies));
}

}  // namespace quillmark
