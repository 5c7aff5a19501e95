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

/// A run of a huge directory's entries taken in the order they were read,
/// while the listing goes on, so that their files are scanned before the
/// directory is sorted. It holds its own copy of the names: the node's
/// grow while the run is scanned. Once the walk is done, each file's slot
/// moves to the entry's place in name order (PlaceEarlyRuns, walk_tasks.h).
struct EarlyRun {
  // Large enough that the threads taking runs from the listing's thread
  // do not keep it waiting on its list of tasks.
  static constexpr uint32_t kEntries = 128;
  uint32_t begin = 0;  // the read index of its first entry
  std::string names;   // NUL-terminated, one after the other
  uint32_t nameAt[kEntries];
  EntryType type[kEntries];
  // Written by the thread that scans the run, read once the walk is done.
  struct Result {
    uint32_t first = 0, count = 0;  // its records in `records`
    std::unique_ptr<std::string> error;
  };
  Result results[kEntries];
  std::vector<Todo> records;
};

/// The early runs of a huge directory, in the order read, and for each
/// entry in name order the index it was read at (once the listing is
/// sorted).
struct EarlyListing {
  std::vector<std::unique_ptr<EarlyRun>> runs;
  std::vector<uint32_t> readOrder;
  // Set before the first run is handed out (os/os.h's ShortReadIsEnd).
  bool shortReadIsEnd = false;

  /// Whether entry i of `entries` in name order was scanned in a run.
  bool Scanned(size_t i, size_t entries) const {
    if (runs.empty() || readOrder.size() != entries) return false;
    const uint32_t r = readOrder[i];
    const uint32_t begin = runs.front()->begin;
    if (r < begin || r >= runs.back()->begin + EarlyRun::kEntries) return false;
    // The type as listed: an entry the listing could not type is stat'ed
    // later, and its run passed it by.
    const uint32_t at = r - begin;
    return runs[at / EarlyRun::kEntries]->type[at % EarlyRun::kEntries] == EntryType::kRegular;
  }
};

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
  // Set when listed, where it has regular files and they are read without
  // their sizes (os/os.h's ShortReadIsEnd).
  bool shortReadIsEnd = false;
  // Tasks queued or running that open paths in this directory; 0 once
  // none will, when every thread may close it.
  std::atomic<uint32_t> openTasks{0};
  // Only for a huge directory: its runs scanned while it was listed.
  std::unique_ptr<EarlyListing> early;

  /// Whether entry i (in name order) was scanned in an early run.
  bool EarlyScanned(size_t i) const { return early && early->Scanned(i, entries.size()); }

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

/// Sets *out to the path of `name` in the directory listed as `path`
/// (Node::Path): the name alone in the root.
void JoinPath(const std::string& path, std::string_view name, std::string* out);

/// True when the byte order of the entries' paths is their order by name:
/// it differs only where a subdirectory's name begins the next name,
/// followed by a byte below "/" ("a" and what it holds come before "a.b"
/// by name, after it by path).
bool NamesInPathOrder(const Node& node);

/// Frees the nodes below `root` without recursion: a tree may be deeper
/// than any stack. `root` itself stays, without children.
void FreeChildren(Node* root);

/// The tree below `root` as the backing of the records that point into it,
/// freed without recursion with them, or with the process where a command
/// leaves its records to the end.
Backing TreeBacking(std::unique_ptr<Node> root);

/// Sorts the entries of `node` by the bytes of their names. Names are
/// unique in a directory, so the order is the one any sort by ByteLess
/// gives; a long listing is sorted by keys of the names' bytes, in time
/// linear in the bytes that tell them apart.
/// With `order`, also sets (*order)[i] to the index entry i had before;
/// a long listing is sorted on up to `threads` threads.
void SortByName(Node* node, std::vector<uint32_t>* order = nullptr, size_t threads = 1);

/// Told of the runs of a huge directory's entries as they are read.
class EarlyRuns {
 public:
  virtual ~EarlyRuns() = default;
  /// The entries the listing must have read before it gives runs.
  virtual size_t From() const = 0;
  /// The threads that may sort a listing that gave runs.
  virtual size_t Threads() const = 0;
  /// Entries [begin, begin + EarlyRun::kEntries) of `node` in the order
  /// read, all read; called on the listing's thread, which alone changes
  /// the node while it lists.
  virtual void Run(Node* node, uint32_t begin) = 0;
};

/// Reads all entries of the open directory `dir` (not "." and "..") into
/// `node`, sorted by the bytes of their names; fails as a read that failed
/// part way, with `node` holding the entries read before it. `scratch` is
/// room the caller keeps between calls. With `early`, runs of entries are
/// given to it as they are read, from its From() on, and where it was
/// given any, node->readOrder is set.
[[nodiscard]] SysError ListEntries(const FileHandle& dir, Node* node, std::vector<char>* scratch,
                                   EarlyRuns* early = nullptr);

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
