#pragma once

// The collection of a finished walk's results: the first failure in walk
// order, or every record in walk order.

#include <cstddef>
#include <string>

#include "search/tree.h"
#include "todo/todo.h"

namespace quillmark {

/// Reads the finished tree below `root` (whose own open is `rootSlot`) on
/// up to `threads` threads. Returns false with *err set to the first
/// failure in walk order; else true with *todos referring to every record
/// in walk order, or in byte order of their paths when `pathOrder` (each
/// file's in line order), and holding the buckets they lie in, taken from
/// the tree. The records' texts lie in the storage of the scanners that
/// made them; the caller hands that storage to *todos.
[[nodiscard]] bool CollectTodos(Node* root, Slot* rootSlot, bool pathOrder, size_t threads,
                                TodoList* todos, std::string* err);

}  // namespace quillmark
