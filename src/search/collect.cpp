#include "search/collect.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "base/parallel.h"

namespace quillmark {

namespace {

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
// *order, or nothing when that is their order by name.
void PathOrder(const Node& node, std::vector<uint32_t>* order) {
  order->clear();
  if (node.namesInPathOrder || NamesInPathOrder(node)) return;
  const size_t n = node.slots.size();
  order->resize(n);
  for (uint32_t i = 0; i < n; ++i) (*order)[i] = i;
  std::sort(order->begin(), order->end(), [&node](uint32_t a, uint32_t b) {
    return PathBefore(node.Name(a), node.slots[a].child != nullptr, node.Name(b),
                      node.slots[b].child != nullptr);
  });
}

// A directory whose slots are read in order: by name, or by `order` when
// it is not empty.
struct Level {
  Node* node;
  std::vector<uint32_t> order;  // slots in path order; empty for name order

  Slot& At(size_t i) const { return node->slots[order.empty() ? i : order[i]]; }
};

// A part of the tree that one thread reads: the slots [begin, end) of a
// directory, in its order, and everything below those that are
// directories. The pieces of a tree, in their order, cover it in walk
// order.
struct Piece {
  Piece(const Level* level, uint32_t begin, uint32_t end) : level(level), begin(begin), end(end) {}
  const Level* level;
  uint32_t begin, end;
  size_t count = 0;  // the records, from the first pass
  size_t at = 0;     // where they go in the list
  std::string* error = nullptr;
  std::vector<std::vector<Todo>> blocks;  // the buckets of the directories below
};

// Reads the slots of a piece in walk order: visit(node, slot) for each,
// `node` the directory that holds the slot, and leave(node) once all below
// a directory of the piece has been read. Stops when visit returns false.
// Depth first without recursion: trees may be deeper than any stack.
template <typename Visit, typename Leave>
void ReadPiece(const Piece& piece, bool pathOrder, Visit visit, Leave leave) {
  struct Open {
    Level level;
    size_t next;
  };
  std::vector<Open> path;
  auto enter = [&path, pathOrder](Node* node) {
    path.push_back({{node, {}}, 0});
    if (pathOrder) PathOrder(*node, &path.back().level.order);
  };
  for (uint32_t i = piece.begin; i < piece.end; ++i) {
    Slot& slot = piece.level->At(i);
    if (!visit(*piece.level->node, slot)) return;
    if (slot.child) enter(slot.child.get());
    while (!path.empty()) {
      Open& open = path.back();
      if (open.next == open.level.node->slots.size()) {
        leave(open.level.node);
        path.pop_back();
        continue;
      }
      Slot& inner = open.level.At(open.next++);
      if (!visit(*open.level.node, inner)) return;
      if (inner.child) enter(inner.child.get());
    }
  }
}

// Pieces of the tree below `root` in walk order, at least about `want` of
// them where the tree has that many directories: the directories near the
// top are split into their slots, each run of files one piece and each
// subdirectory one, until there are enough. `levels` holds the directories
// split, in a deque, so that the pieces' pointers to them hold.
std::vector<Piece> Split(Node* root, bool pathOrder, size_t want, std::deque<Level>* levels) {
  constexpr size_t kMostSplit = 4096;
  // A run of files is cut into pieces of this many, so that a huge
  // directory's records are read back on all threads too.
  constexpr uint32_t kMostFiles = 8192;
  auto split = [&](Node* node, std::vector<Piece>* into) {
    levels->push_back({node, {}});
    Level& level = levels->back();
    if (pathOrder) PathOrder(*node, &level.order);
    auto files = [&](uint32_t begin, uint32_t end) {
      for (uint32_t b = begin; b < end; b += std::min(end - b, kMostFiles)) {
        into->emplace_back(&level, b, b + std::min(end - b, kMostFiles));
      }
    };
    const uint32_t n = static_cast<uint32_t>(node->slots.size());
    uint32_t run = 0;  // the start of the current run of files
    for (uint32_t i = 0; i < n; ++i) {
      if (!level.At(i).child) continue;
      files(run, i);
      into->emplace_back(&level, i, i + 1);
      run = i + 1;
    }
    files(run, n);
  };
  // A round that leaves as few subdirectories as before gives no thread
  // more to do: a tree may be a long chain of directories, each splitting
  // into one.
  constexpr int kMostFlatRounds = 8;
  std::vector<Piece> pieces;
  split(root, &pieces);
  size_t before = 0;
  for (int flat = 0; flat < kMostFlatRounds;) {
    size_t dirs = 0;
    for (const Piece& p : pieces) dirs += p.level->At(p.begin).child != nullptr;
    if (dirs == 0 || dirs >= want || levels->size() + dirs > kMostSplit) break;
    flat = dirs > before ? 0 : flat + 1;
    before = dirs;
    // A directory whose own slot failed, or holds records of its own, stays
    // whole: its slot is read before what lies below it.
    std::vector<Piece> next;
    next.reserve(pieces.size() * 2);
    bool splitAny = false;
    for (const Piece& p : pieces) {
      const Slot& slot = p.level->At(p.begin);
      if (!slot.child || slot.error || slot.count != 0) {
        next.push_back(p);
      } else {
        split(slot.child.get(), &next);
        splitAny = true;
      }
    }
    if (!splitAny) break;
    pieces = std::move(next);
  }
  return pieces;
}

// Runs fn(piece) for every piece, on up to `threads` threads that take the
// next piece as they finish one: pieces differ much in size.
template <typename Fn>
void ForEachPiece(std::vector<Piece>& pieces, size_t threads, Fn fn) {
  std::atomic<size_t> next{0};
  ParallelFor(threads, threads, [&](size_t, size_t, size_t) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) {
      fn(pieces[i]);
    }
  });
}

// The first failure in `piece`, read in its order, or null.
std::string* FailureIn(const Piece& piece, bool pathOrder) {
  std::string* error = nullptr;
  ReadPiece(
      piece, pathOrder,
      [&error](const Node&, Slot& slot) {
        error = slot.error.get();
        return error == nullptr;
      },
      [](Node*) {});
  return error;
}

// Counts the records of each piece, or finds its first failure.
void CountPieces(std::vector<Piece>& pieces, size_t threads, bool pathOrder) {
  ForEachPiece(pieces, threads, [pathOrder](Piece& piece) {
    ReadPiece(
        piece, pathOrder,
        [&piece](const Node&, Slot& slot) {
          piece.error = slot.error.get();
          piece.count += slot.count;
          return piece.error == nullptr;
        },
        [](Node*) {});
  });
}

}  // namespace

bool CollectTodos(Node* root, Slot* rootSlot, bool pathOrder, size_t threads, TodoList* todos,
                  std::string* err) {
  todos->refs.clear();
  if (rootSlot->error) {
    *err = *rootSlot->error;
    return false;
  }
  threads = std::max<size_t>(threads, 1);
  std::deque<Level> levels;
  std::vector<Piece> pieces = Split(root, pathOrder, threads == 1 ? 0 : 8 * threads, &levels);
  threads = std::min(threads, pieces.size());

  CountPieces(pieces, threads, pathOrder);
  size_t total = 0;
  for (Piece& piece : pieces) {
    if (piece.error) {
      // In path order the pieces need not be in walk order, which decides
      // between failures: the whole tree is read again by name.
      if (pathOrder) {
        const Level byName{root, {}};
        piece.error = FailureIn(Piece(&byName, 0, static_cast<uint32_t>(root->slots.size())), false);
      }
      *err = std::move(*piece.error);
      return false;
    }
    piece.at = total;
    total += piece.count;
  }

  // The records stay in the buckets the scan filled; the list refers to
  // them in walk order and takes the buckets over. Moving a bucket keeps
  // its records where they are. Sized without values, the list's pages are
  // first touched where they are filled, on all threads.
  TodoRefs& refs = todos->refs;
  refs.resize(total);
  ForEachPiece(pieces, threads, [&](Piece& piece) {
    const Todo** to = refs.data() + piece.at;
    ReadPiece(
        piece, pathOrder,
        [&to](const Node& node, Slot& slot) {
          if (slot.count == 0) return true;
          const Todo* first = node.Bucket(slot.bucket).data();
          for (uint32_t i = 0; i < slot.count; ++i) *to++ = first + slot.first + i;
          return true;
        },
        [&piece](Node* left) { left->TakeBuckets(&piece.blocks); });
  });
  for (Piece& piece : pieces) {
    for (auto& block : piece.blocks) todos->Buckets().push_back(std::move(block));
  }
  for (Level& level : levels) level.node->TakeBuckets(&todos->Buckets());
  return true;
}

}  // namespace quillmark
