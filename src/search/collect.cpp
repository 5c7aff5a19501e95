#include "search/collect.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/parallel.h"

namespace quillmark {

namespace {

// The first failure in walk order into *err, or the number of records.
// Depth first without recursion: trees may be deeper than any stack.
bool FirstFailure(Node* root, std::string* err, size_t* total) {
  *total = 0;
  std::vector<std::pair<Node*, size_t>> path = {{root, 0}};
  while (!path.empty()) {
    auto& [node, next] = path.back();
    if (next == node->slots.size()) {
      path.pop_back();
      continue;
    }
    Slot& slot = node->slots[next++];
    if (slot.error) {
      *err = std::move(*slot.error);
      return false;
    }
    *total += slot.count;
    if (slot.child) path.push_back({slot.child.get(), 0});
  }
  return true;
}

// The records of one file: where they lie and where they go.
struct Piece {
  const Todo* from;
  size_t count;
  size_t at;
};

// The pieces of every file in walk order.
std::vector<Piece> Pieces(Node* root) {
  struct Level {
    Node* node;
    size_t next;
  };
  std::vector<Piece> pieces;
  std::vector<Level> levels;
  levels.push_back({root, 0});
  size_t at = 0;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.node->slots.size()) {
      levels.pop_back();
      continue;
    }
    Node* node = level.node;
    Slot& slot = node->slots[level.next++];
    if (slot.count > 0) {
      pieces.push_back({node->buckets[slot.bucket].data() + slot.first, slot.count, at});
      at += slot.count;
    }
    if (slot.child) {
      levels.push_back({slot.child.get(), 0});
    }
  }
  return pieces;
}

}  // namespace

bool CollectRecords(Node* root, Slot* rootSlot, size_t threads, TodoList* todos,
                    std::string* err) {
  todos->todos.clear();
  if (rootSlot->error) {
    *err = *rootSlot->error;
    return false;
  }
  size_t total = 0;
  if (!FirstFailure(root, err, &total)) return false;
  const std::vector<Piece> pieces = Pieces(root);
  todos->todos.reserve(total);
  AdviseHugePages(todos->todos.data(), total * sizeof(Todo));
  todos->todos.resize(total);
  Todo* to = todos->todos.data();
  const size_t copiers = total >= kParallelItems ? threads : 1;
  ParallelFor(pieces.size(), copiers, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      std::copy(pieces[i].from, pieces[i].from + pieces[i].count, to + pieces[i].at);
    }
  });
  return true;
}

}  // namespace quillmark
