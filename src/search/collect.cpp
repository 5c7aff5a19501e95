#include "search/collect.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/parallel.h"

namespace quillmark {

namespace {

// True when entry a of a directory sorts before entry b in the byte order
// of the paths below them: a directory's name counts with the "/" that
// follows it in its paths, so "a.txt" comes before "a" when "a" is a
// directory ("a.txt" < "a/x").
bool PathBefore(std::string_view a, bool aDir, std::string_view b, bool bDir) {
  size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0;
  if (a.size() == b.size()) return !aDir && bDir;
  if (a.size() < b.size()) return !aDir || '/' < static_cast<unsigned char>(b[n]);
  return bDir && static_cast<unsigned char>(a[n]) < '/';
}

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

// The entries of `node` in the order their records go out.
std::vector<uint32_t> EntryOrder(const Node* node, RecordOrder order) {
  std::vector<uint32_t> entries(node->slots.size());
  for (uint32_t i = 0; i < entries.size(); ++i) entries[i] = i;
  if (order == RecordOrder::kWalk) return entries;
  auto before = [node](uint32_t a, uint32_t b) {
    return PathBefore(node->Name(a), node->slots[a].child != nullptr, node->Name(b),
                      node->slots[b].child != nullptr);
  };
  // Names are in byte order already; only a directory whose name is a
  // prefix of a later name can be out of place, which is rare.
  if (!std::is_sorted(entries.begin(), entries.end(), before)) {
    std::sort(entries.begin(), entries.end(), before);
  }
  if (order == RecordOrder::kFileDescending) std::reverse(entries.begin(), entries.end());
  return entries;
}

// The records of one file: where they lie and where they go.
struct Piece {
  const Todo* from;
  size_t count;
  size_t at;
};

// The pieces of every file in the order asked for.
std::vector<Piece> Pieces(Node* root, RecordOrder order) {
  struct Level {
    Node* node;
    std::vector<uint32_t> entries;
    size_t next;
  };
  std::vector<Piece> pieces;
  std::vector<Level> levels;
  levels.push_back({root, EntryOrder(root, order), 0});
  size_t at = 0;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    Node* node = level.node;
    Slot& slot = node->slots[level.entries[level.next++]];
    if (slot.count > 0) {
      pieces.push_back({node->buckets[slot.bucket].data() + slot.first, slot.count, at});
      at += slot.count;
    }
    if (slot.child) {
      Node* child = slot.child.get();
      levels.push_back({child, EntryOrder(child, order), 0});
    }
  }
  return pieces;
}

}  // namespace

bool CollectRecords(Node* root, Slot* rootSlot, RecordOrder order, size_t threads,
                    TodoList* todos, std::string* err) {
  todos->todos.clear();
  if (rootSlot->error) {
    *err = *rootSlot->error;
    return false;
  }
  size_t total = 0;
  if (!FirstFailure(root, err, &total)) return false;
  const std::vector<Piece> pieces = Pieces(root, order);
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
