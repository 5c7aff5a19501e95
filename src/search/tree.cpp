#include "search/tree.h"

#include <algorithm>

#include "os/os.h"

namespace quillmark {

std::string Node::Path() const {
  std::vector<const Node*> chain;
  size_t size = 0;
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

void Node::ChildPath(const std::string& path, size_t i, std::string* out) const {
  std::string_view name = Name(i);
  if (path == ".") {
    out->assign(name);
  } else {
    out->assign(path);
    out->push_back('/');
    out->append(name);
  }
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
    take(*node);
  }
}

namespace {

// Gathers a listing's entries into a node.
class NodeSink : public EntrySink {
 public:
  explicit NodeSink(Node* node) : node(node) {}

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
  }

 private:
  Node* node;
};

}  // namespace

SysError ListEntries(const FileHandle& dir, Node* node, std::vector<char>* scratch) {
  NodeSink sink(node);
  const SysError error = ReadDirectory(dir, scratch, &sink);
  std::sort(node->entries.begin(), node->entries.end(), [node](const Entry& a, const Entry& b) {
    return ByteLess(node->Name(a), node->Name(b));
  });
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
  if (a.index != b.index) return a.index > b.index;
  return depthA > depthB;
}

}  // namespace quillmark
