#pragma once

// The tree the walk builds: one Node per directory, one Slot per entry.
//
// A directory's entries are sorted by the bytes of their names when it is
// listed, and the walk order is depth first in that order. Whatever order
// the threads do the work in, each result lands in the slot of its entry,
// so reading the tree in walk order gives the records in walk order and the
// first failure in walk order. Only the search uses these types.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"
#include "todo/todo.h"

namespace quillmark {

/// One entry of a listed directory.
struct Entry {
  uint32_t nameAt;  // offset of the NUL-terminated name in the node's names
  uint32_t nameLen;
  EntryType type;  // from the listing, kUnknown if unsure
};

struct Node;

/// The outcome for one listed path: the directory it leads into, the
/// records of a file, or the failure at it. A tree holds one per entry, so
/// it is kept small: the records of the files that one task scans are kept
/// together in one of the directory's buckets, and the slot tells where
/// its own lie.
struct Slot {
  std::unique_ptr<Node> child;
  uint32_t bucket = 0;  // the directory's bucket that holds this file's records
  uint32_t first = 0;   // this file's records: bucket[first, first + count)
  uint32_t count = 0;
  std::unique_ptr<std::string> error;  // set when this path failed
};

/// A directory of the tree, with its entries in byte order of their names
/// and one slot for each.
struct Node {
  Node* parent = nullptr;
  uint32_t index = 0;  // its slot in the parent
  uint32_t depth = 0;
  std::string names;
  std::vector<Entry> entries;
  std::vector<Slot> slots;
  std::vector<std::vector<Todo>> buckets;  // one per task made for the entries
  // The buckets of tasks split off a file task during the walk (one that
  // found its files large), made one at a time by the walk: bucket
  // buckets.size() + i is split[i].
  std::vector<std::unique_ptr<std::vector<Todo>>> splitBuckets;
  // What its directory was at its first open, for telling it from another
  // directory put in its place (search/dir_cache.h); once known.
  uint64_t device = 0, inode = 0;
  bool identified = false;
  // Set when the entries were listed and found in path order by their
  // names (see NamesInPathOrder); a subdirectory that turns out to be a
  // file since keeps them so.
  bool namesInPathOrder = false;
  // Set when listed where its files are read without their sizes
  // (os/os.h's ShortReadIsEnd).
  bool shortReadIsEnd = false;
  // Tasks queued or running that open paths in this directory; 0 once
  // none will, when every thread may close it.
  std::atomic<uint32_t> openTasks{0};

  /// Bucket i, of either kind. Only once the walk is done.
  const std::vector<Todo>& Bucket(uint32_t i) const {
    return i < buckets.size() ? buckets[i] : *splitBuckets[i - buckets.size()];
  }
  /// Moves every bucket that holds records to *blocks.
  void TakeBuckets(std::vector<std::vector<Todo>>* blocks);

  std::string_view Name(const Entry& e) const { return {names.data() + e.nameAt, e.nameLen}; }
  std::string_view Name(size_t i) const { return Name(entries[i]); }
  const char* CName(size_t i) const { return names.data() + entries[i].nameAt; }

  /// The path as listed: "." for the root, else relative. Built when asked
  /// for, not kept: in a deep tree the paths of all directories together
  /// grow with the square of the depth.
  std::string Path() const;
  /// Sets *out to the path of entry i, given this directory's path.
  void ChildPath(const std::string& path, size_t i, std::string* out) const;
};

/// True when the byte order of the entries' paths is their order by name:
/// it differs only where a subdirectory's name begins the next name,
/// followed by a byte below "/" ("a" and what it holds come before "a.b"
/// by name, after it by path).
bool NamesInPathOrder(const Node& node);

/// Frees the nodes below `root` without recursion: a tree may be deeper
/// than any stack. `root` itself stays, without children.
void FreeChildren(Node* root);

/// Sorts the entries of `node` by the bytes of their names. Names are
/// unique in a directory, so the order is the one any sort by ByteLess
/// gives; a long listing is sorted by keys of the names' bytes, in time
/// linear in the bytes that tell them apart.
void SortByName(Node* node);

/// Reads all entries of the open directory `dir` (not "." and "..") into
/// `node`, sorted by the bytes of their names; fails as a read that failed
/// part way, with `node` holding the entries read before it. `scratch` is
/// room the caller keeps between calls.
[[nodiscard]] SysError ListEntries(const FileHandle& dir, Node* node, std::vector<char>* scratch);

/// A place in walk order: entry `index` of `node`; for the root's own
/// open, the root with index 0.
struct Position {
  const Node* node;
  uint32_t index;
};

/// True when `a` comes after `b` in walk order. A directory comes before
/// everything below it.
bool After(Position a, Position b);

}  // namespace quillmark
