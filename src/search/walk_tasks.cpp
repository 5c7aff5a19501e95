#include "search/walk_tasks.h"

#include <algorithm>
#include <memory>

namespace quillmark {

namespace {

// Files scanned by one task.
constexpr uint32_t kFilesPerTask = 32;

}  // namespace

std::vector<Task> TasksOf(Node* node, const FileHandle& dir, bool pathOrder) {
  std::vector<Task> made;
  for (uint32_t i = 0; i < node->entries.size(); ++i) {
    Entry& entry = node->entries[i];
    if (entry.type == EntryType::kUnknown) {
      FileStatus st;
      if (!StatEntry(dir, node->CName(i), false, &st)) entry.type = st.type;
    }
    if (entry.type == EntryType::kDirectory) {
      auto child = std::make_unique<Node>();
      child->parent = node;
      child->index = i;
      child->depth = node->depth + 1;
      made.push_back({child.get(), node, true});
      node->slots[i].child = std::move(child);
      continue;
    }
    Task* last = made.empty() ? nullptr : &made.back();
    if (last && !last->isDir && last->end == i && last->end - last->begin < kFilesPerTask) {
      last->end = i + 1;
    } else {
      made.push_back({node, node, false, i, i + 1});
    }
  }
  // Every task gets a bucket, so that a directory replaced by a file has
  // one for its records too.
  node->buckets.resize(made.size());
  for (uint32_t t = 0; t < made.size(); ++t) made[t].bucket = t;
  // Asked while the entries are in the cache, not when the tree is read.
  if (pathOrder) node->namesInPathOrder = NamesInPathOrder(*node);
  std::stable_partition(made.begin(), made.end(), [](const Task& t) { return !t.isDir; });
  node->openTasks.store(static_cast<uint32_t>(made.size()), std::memory_order_relaxed);
  return made;
}

}  // namespace quillmark
