#include "search/collect.h"

#include <algorithm>
#include <cstring>
#include <string_view>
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

// True when a's path comes before b's, for two entries of one directory:
// the path of a directory goes on with "/" (byte 47), so "a.txt" comes
// before everything in directory "a", while by name "a" comes first.
bool PathBefore(std::string_view a, bool aDir, std::string_view b, bool bDir) {
  const size_t n = std::min(a.size(), b.size());
  if (int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n); c != 0) return c < 0;
  const int nextA = a.size() > n ? static_cast<unsigned char>(a[n]) : aDir ? '/' : -1;
  const int nextB = b.size() > n ? static_cast<unsigned char>(b[n]) : bDir ? '/' : -1;
  return nextA < nextB;
}

// The positions of a directory's slots in byte order of their paths into
// *order, or nothing when that is their order by name: it differs only
// where a subdirectory's name begins the next name, followed by a byte
// below "/".
void PathOrder(const Node& node, std::vector<uint32_t>* order) {
  order->clear();
  const size_t n = node.slots.size();
  bool same = true;
  for (size_t i = 0; i + 1 < n && same; ++i) {
    if (!node.slots[i].child) continue;
    std::string_view name = node.Name(i), next = node.Name(i + 1);
    same = !(next.size() > name.size() && next.compare(0, name.size(), name) == 0 &&
             static_cast<unsigned char>(next[name.size()]) < '/');
  }
  if (same) return;
  order->resize(n);
  for (uint32_t i = 0; i < n; ++i) (*order)[i] = i;
  std::sort(order->begin(), order->end(), [&node](uint32_t a, uint32_t b) {
    return PathBefore(node.Name(a), node.slots[a].child != nullptr, node.Name(b),
                      node.slots[b].child != nullptr);
  });
}

}  // namespace

bool CollectTodos(Node* root, Slot* rootSlot, bool pathOrder, TodoList* todos, std::string* err) {
  todos->refs.clear();
  if (rootSlot->error) {
    *err = *rootSlot->error;
    return false;
  }
  size_t total = 0;
  if (!FirstFailure(root, err, &total)) return false;
  // The records stay in the buckets the scan filled; the list refers to
  // them in walk order and takes the buckets over. Moving a bucket keeps
  // its records where they are.
  std::vector<const Todo*>& refs = todos->refs;
  refs.reserve(total);
  struct Level {
    Node* node;
    size_t next;
    std::vector<uint32_t> order;  // slots in path order; empty for name order
  };
  std::vector<Level> levels;
  auto enter = [&levels, pathOrder](Node* node) {
    levels.push_back({node, 0, {}});
    if (pathOrder) PathOrder(*node, &levels.back().order);
  };
  enter(root);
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
    const size_t at = level.order.empty() ? level.next : level.order[level.next];
    ++level.next;
    const Slot& slot = node->slots[at];
    const Todo* first = node->buckets.empty() ? nullptr : node->buckets[slot.bucket].data();
    for (uint32_t i = 0; i < slot.count; ++i) refs.push_back(first + slot.first + i);
    if (slot.child) enter(slot.child.get());
  }
  return true;
}

}  // namespace quillmark
