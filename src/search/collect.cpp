#include "search/collect.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>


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

}  // namespace

bool CollectRecords(Node* root, Slot* rootSlot, TodoList* todos, std::string* err) {
  todos->todos.refs.clear();
  if (rootSlot->error) {
    *err = *rootSlot->error;
    return false;
  }
  size_t total = 0;
  if (!FirstFailure(root, err, &total)) return false;
  // The records stay in the buckets the scan filled; the list refers to
  // them in walk order and takes the buckets over. Moving a bucket keeps
  // its records where they are.
  std::vector<const Todo*>& refs = todos->todos.refs;
  refs.reserve(total);
  struct Level {
    Node* node;
    size_t next;
  };
  std::vector<Level> levels = {{root, 0}};
  while (!levels.empty()) {
    Level& level = levels.back();
    Node* node = level.node;
    if (level.next == node->slots.size()) {
      for (std::vector<Todo>& bucket : node->buckets) {
        if (!bucket.empty()) todos->blocks.push_back(std::move(bucket));
      }
      levels.pop_back();
      continue;
    }
    const Slot& slot = node->slots[level.next++];
    const Todo* first = node->buckets.empty() ? nullptr : node->buckets[slot.bucket].data();
    for (uint32_t i = 0; i < slot.count; ++i) refs.push_back(first + slot.first + i);
    if (slot.child) levels.push_back({slot.child.get(), 0});
  }
  return true;
}

}  // namespace quillmark
