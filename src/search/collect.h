#pragma once

// The collection of a finished walk's results: the first failure in walk
// order, or every record in walk order.

#include <cstddef>
#include <string>

#include "search/tree.h"
#include "todo/todo.h"

namespace quillmark {

/// Reads the finished tree below `root` (whose own open is `rootSlot`).
/// Returns false with *err set to the first failure in walk order; else
/// true with the records copied into *todos in walk order, on up to `threads`
/// threads when there are many. The records keep pointing into the storage
/// of the scanners that made them; the caller hands that storage to *todos.
[[nodiscard]] bool CollectRecords(Node* root, Slot* rootSlot, size_t threads, TodoList* todos,
                                  std::string* err);

}  // namespace quillmark
