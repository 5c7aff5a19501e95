#include "search/tree.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/parallel_sort.h"
#include "os/os.h"

namespace quillmark {

std::string Node::Path() const {
  std::vector<const Node*> chain;
  size_t size = 0;
  // Names are gathered leaf first, so the second loop runs backwards; the root has no name and
  // adds nothing.
  for (const Node* n = this; n->parent != nullptr; n = n->parent) {
    chain.push_back(n);
    size += n->parent->entries[n->index].nameLen + 1;
  }
  if (chain.empty()) return ".";
  std::string path;
  path.reserve(size);
  for (size_t i = chain.size(); i-- > 0;) {
    const Node* n = chain[i];
    if (!path.empty()) path += '/';
    path.append(n->parent->Name(n->index));
  }
  return path;
}

void JoinPath(const std::string& path, std::string_view name, std::string* out) {
  if (path == ".") {
    out->assign(name);
  } else {
    out->assign(path);
    out->push_back('/');
    out->append(name);
  }
}

void Node::ChildPath(const std::string& path, size_t i, std::string* out) const {
  JoinPath(path, Name(i), out);
}

Backing TreeBacking(std::unique_ptr<Node> root) {
  return Backing(root.release(), [](void* tree) {
    auto* node = static_cast<Node*>(tree);
    FreeChildren(node);
    delete node;
  });
}

void Node::TakeBuckets(std::vector<std::vector<Todo>>* blocks) {
  for (std::vector<Todo>& bucket : buckets) {
    if (!bucket.empty()) blocks->push_back(std::move(bucket));
  }
  for (auto& bucket : splitBuckets) {
    if (!bucket->empty()) blocks->push_back(std::move(*bucket));
  }
}

bool NamesInPathOrder(const Node& node) {
  const size_t n = node.slots.size();
  // Comparing neighbours is enough: whatever sorts between "a" and "a.b" also begins with "a" and
  // goes on with a byte no higher than ".", so the directory's next entry already shows the
  // difference.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (!node.slots[i].child) continue;
    std::string_view name = node.Name(i), next = node.Name(i + 1);
    if (next.size() > name.size() && next.compare(0, name.size(), name) == 0 &&
        static_cast<unsigned char>(next[name.size()]) < '/') {
      return false;
    }
  }
  return true;
}

void FreeChildren(Node* root) {
  std::vector<std::unique_ptr<Node>> nodes;
  auto take = [&nodes](Node& node) {
    for (Slot& slot : node.slots) {
      if (slot.child) nodes.push_back(std::move(slot.child));
    }
  };
  take(*root);
  while (!nodes.empty()) {
    std::unique_ptr<Node> node = std::move(nodes.back());
    nodes.pop_back();
    // Emptying the child slots before the node is destroyed leaves its destructor nothing to
    // recurse into.
    take(*node);
  }
}

namespace {

// Gathers a listing's entries into a node.
class NodeSink : public EntrySink {
 public:
  NodeSink(Node* node, EarlyRuns* early)
      : node(node), early(early), next(early ? Rounded(early->From()) : 0) {}

  bool GaveRuns() const { return early && next > Rounded(early->From()); }

  // Room for what the first read holds, at once: each entry is at least
  // 24 bytes of the listing, its name a few less. Later reads of a big
  // directory let the containers grow as they do.
  void Reserve(size_t listingBytes) override {
    node->names.reserve(listingBytes);
    node->entries.reserve(listingBytes / 24);
  }

  void Add(const char* name, size_t length, EntryType type) override {
    node->entries.push_back(
        {static_cast<uint32_t>(node->names.size()), static_cast<uint32_t>(length), type});
    node->names.append(name, length + 1);
    if (early && node->entries.size() == next + EarlyRun::kEntries) {
      early->Run(node, static_cast<uint32_t>(next));
      next += EarlyRun::kEntries;
    }
  }

 private:
  static size_t Rounded(size_t n) {
    return (n + EarlyRun::kEntries - 1) / EarlyRun::kEntries * EarlyRun::kEntries;
  }

  Node* node;
  EarlyRuns* early;
  size_t next;  // the read index of the next run
};

}  // namespace

namespace {

// From this many entries, names are sorted by keys of eight of their bytes
// (SortKeyed) rather than by comparing them whole: a huge directory, listed
// on one thread while the others wait for its files, spends that long
// chasing the names of a comparison sort through memory.
constexpr size_t kKeyedSort = 1024;

// An entry with eight bytes of its name, big-endian, for the keyed sort.
struct Keyed {
  uint64_t key;
  uint32_t entry;
};

// The bytes of the name from `from`, eight, as a big-endian number; past
// its end, zeros, which come before every byte of a name.
uint64_t KeyAt(std::string_view name, size_t from) {
  uint64_t key = 0;
  for (size_t i = from; i < from + 8; ++i) {
    key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return key;
}

// Sorts keys[begin, end) by key, stably: a pass a byte, least significant
// first, and no pass for a byte that every key shares. `room` is as long
// as `keys`.
void RadixSort(std::vector<Keyed>& keys, std::vector<Keyed>& room, size_t begin, size_t end) {
  std::array<std::array<uint32_t, 256>, 8> counts{};
  for (size_t i = begin; i < end; ++i) {
    for (size_t b = 0; b < 8; ++b) counts[b][(keys[i].key >> (8 * b)) & 0xff]++;
  }
  const size_t n = end - begin;
  Keyed* from = keys.data() + begin;
  Keyed* to = room.data() + begin;
  for (size_t b = 0; b < 8; ++b) {
    std::array<uint32_t, 256>& count = counts[b];
    if (count[(from->key >> (8 * b)) & 0xff] == n) continue;
    uint32_t at = 0;
    for (uint32_t& c : count) at += std::exchange(c, at);
    for (size_t i = 0; i < n; ++i) to[count[(from[i].key >> (8 * b)) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys.data() + begin) std::copy(from, from + n, keys.data() + begin);
}

// Sets the keys of keys[begin, end), whose names share their first `from`
// bytes, to the eight bytes after all they share, and returns where those
// begin: a common stem of numbered files would leave the key nothing to
// tell apart.
size_t SetKeys(const Node& node, std::vector<Keyed>& keys, size_t begin, size_t end, size_t from) {
  const std::string_view first = node.Name(keys[begin].entry);
  size_t shared = first.size();
  for (size_t i = begin + 1; i < end && shared > from; ++i) {
    const std::string_view name = node.Name(keys[i].entry);
    size_t k = from;
    while (k < shared && k < name.size() && name[k] == first[k]) ++k;
    shared = k;
  }
  for (size_t i = begin; i < end; ++i) keys[i].key = KeyAt(node.Name(keys[i].entry), shared);
  return shared;
}

// Sorts keys[begin, end), whose names share their first `from` bytes, by
// the bytes of those names: by the next eight, then each run that shares
// those by the rest, keyed again while it is long.
void SortKeyed(const Node& node, std::vector<Keyed>& keys, std::vector<Keyed>& room, size_t begin,
               size_t end, size_t from) {
  auto byName = [&node](const Keyed& a, const Keyed& b) {
    return ByteLess(node.Name(a.entry), node.Name(b.entry));
  };
  from = SetKeys(node, keys, begin, end, from);
  RadixSort(keys, room, begin, end);
  for (size_t i = begin; i < end;) {
    size_t j = i + 1;
    while (j < end && keys[j].key == keys[i].key) ++j;
    // Names that end within the key are whole in it, and the run of one
    // such is one name; a long run of longer names is keyed further on.
    if (j - i >= kKeyedSort && node.Name(keys[i].entry).size() > from + 8) {
      SortKeyed(node, keys, room, i, j, from + 8);
    } else if (j - i > 1) {
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i),
                keys.begin() + static_cast<std::ptrdiff_t>(j), byName);
    }
    i = j;
  }
}

}  // namespace

void SortByName(Node* node, std::vector<uint32_t>* order, size_t threads) {
  std::vector<Entry>& entries = node->entries;
  if (order != nullptr && entries.empty()) order->clear();
  if (entries.empty()) return;
  if (order == nullptr && entries.size() < kKeyedSort) {
    std::sort(entries.begin(), entries.end(), [node](const Entry& a, const Entry& b) {
      return ByteLess(node->Name(a), node->Name(b));
    });
    return;
  }
  std::vector<Keyed> keys(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) keys[i].entry = i;
  if (threads > 1) {
    // By the same keys, and the names where those are equal, in pieces.
    SetKeys(*node, keys, 0, keys.size(), 0);
    ParallelStableSort(
        keys,
        [node](const Keyed& a, const Keyed& b) {
          return a.key != b.key ? a.key < b.key
                                : ByteLess(node->Name(a.entry), node->Name(b.entry));
        },
        threads);
  } else {
    std::vector<Keyed> room(entries.size());
    SortKeyed(*node, keys, room, 0, keys.size(), 0);
  }
  std::vector<Entry> sorted(entries.size());
  for (size_t i = 0; i < keys.size(); ++i) sorted[i] = entries[keys[i].entry];
  entries = std::move(sorted);
  if (order == nullptr) return;
  order->resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) (*order)[i] = keys[i].entry;
}

SysError ListEntries(const FileHandle& dir, Node* node, std::vector<char>* scratch,
                     EarlyRuns* early) {
  NodeSink sink(node, early);
  const SysError error = ReadDirectory(dir, scratch, &sink);
  if (sink.GaveRuns()) {
    // The other threads have little left to scan while it sorts.
    SortByName(node, &node->early->readOrder, early->Threads());
  } else {
    SortByName(node);
  }
  // The room reserved for the listing is several times what its names and
  // entries take (a listing's record is about three times its name), and
  // the tree is kept to the end: it is cut to their size, a copy of a few
  // hundred bytes a directory.
  node->names.shrink_to_fit();
  node->entries.shrink_to_fit();
  return error;
}

bool After(Position a, Position b) {
  const uint32_t depthA = a.node->depth, depthB = b.node->depth;
  while (a.node->depth > b.node->depth) a = {a.node->parent, a.node->index};
  while (b.node->depth > a.node->depth) b = {b.node->parent, b.node->index};
  while (a.node != b.node) {
    a = {a.node->parent, a.node->index};
    b = {b.node->parent, b.node->index};
  }
  // Example: entry 2 of the directory in root slot 3, against root entry 3, climbs to index 3 as
  // well; depth breaks the tie, and the deeper one comes after.
  if (a.index != b.index) return a.index > b.index;
  return depthA > depthB;
}

}  // namespace quillmark
