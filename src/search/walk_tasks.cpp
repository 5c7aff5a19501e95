#include "search/walk_tasks.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "base/parallel.h"
#include "base/thread_policy.h"

namespace quillmark {

namespace {

// Files scanned by one task.
constexpr uint32_t kFilesPerTask = 32;

}  // namespace

std::vector<Task> TasksOf(Node* node, const FileHandle& dir, bool pathOrder) {
  std::vector<Task> made;
  bool regular = false;
  for (uint32_t i = 0; i < node->entries.size(); ++i) {
    Entry& entry = node->entries[i];
    if (entry.type == EntryType::kUnknown) {
      FileStatus st;
      if (!StatEntry(dir, node->CName(i), false, &st)) entry.type = st.type;
    }
    if (node->EarlyScanned(i)) continue;
    if (entry.type == EntryType::kDirectory) {
      auto child = std::make_unique<Node>();
      child->parent = node;
      child->index = i;
      child->depth = node->depth + 1;
      made.push_back({child.get(), node, true});
      node->slots[i].child = std::move(child);
      continue;
    }
    regular |= entry.type == EntryType::kRegular;
    Task* last = made.empty() ? nullptr : &made.back();
    if (last && !last->isDir && last->end == i && last->end - last->begin < kFilesPerTask) {
      last->end = i + 1;
    } else {
      made.push_back({node, node, false, i, i + 1});
    }
  }
  // Asked only where there is a file to open: a tree of directories with
  // few files, such as a deep chain, would pay for it at every level.
  node->shortReadIsEnd = regular && ShortReadIsEnd(dir);
  // Every task gets a bucket, so that a directory replaced by a file has
  // one for its records too.
  node->buckets.resize(made.size());
  for (uint32_t t = 0; t < made.size(); ++t) made[t].bucket = t;
  // Asked while the entries are in the cache, not when the tree is read.
  if (pathOrder) node->namesInPathOrder = NamesInPathOrder(*node);
  std::stable_partition(made.begin(), made.end(), [](const Task& t) { return !t.isDir; });
  node->openTasks.fetch_add(static_cast<uint32_t>(made.size()), std::memory_order_relaxed);
  return made;
}

std::unique_ptr<EarlyRun> MakeEarlyRun(const Node& node, uint32_t begin) {
  auto run = std::make_unique<EarlyRun>();
  run->begin = begin;
  for (uint32_t i = 0; i < EarlyRun::kEntries; ++i) {
    const Entry& entry = node.entries[begin + i];
    run->nameAt[i] = static_cast<uint32_t>(run->names.size());
    run->type[i] = entry.type;
    run->names.append(node.CName(begin + i), entry.nameLen + 1);
  }
  return run;
}

void ScanEarlyRun(EarlyRun* run, Node* node, DirCache* dirs, FileScanner* scanner) {
  DirCache::Use use(*dirs, node);
  const std::string path = node->Path();
  std::string childPath;
  // Gathered in the thread's own list and copied at the end, as a file
  // task's are, so that a run's records take no more room than they need.
  std::vector<Todo>* records = &scanner->gathered();
  records->clear();
  for (uint32_t i = 0; i < EarlyRun::kEntries; ++i) {
    if (run->type[i] != EntryType::kRegular) continue;
    EarlyRun::Result& result = run->results[i];
    if (!use.ok()) {
      // The directory is gone, or replaced, since it was listed.
      result.error = std::make_unique<std::string>(use.error());
      continue;
    }
    const char* name = run->names.data() + run->nameAt[i];
    JoinPath(path, name, &childPath);
    result.first = static_cast<uint32_t>(records->size());
    std::string error;
    if (!scanner->ScanFile(use.handle(), name, EntryType::kRegular, childPath, records, &error,
                           node->early->shortReadIsEnd)) {
      result.error = std::make_unique<std::string>(std::move(error));
    }
    result.count = static_cast<uint32_t>(records->size()) - result.first;
  }
  run->records.assign(records->begin(), records->end());
}

void EarlyLister::Run(Node* node, uint32_t begin) {
  if (refused) return;
  if (!node->early) {
    std::string error;
    refused = !dirs.Share(node, dir, &error);
    if (refused) return;
    node->early = std::make_unique<EarlyListing>();
    node->early->shortReadIsEnd = ShortReadIsEnd(dir);
    node->openTasks.fetch_add(1, std::memory_order_relaxed);  // the listing's own
  }
  node->early->runs.push_back(MakeEarlyRun(*node, begin));
  node->openTasks.fetch_add(1, std::memory_order_relaxed);
  std::vector<Task> run = {{node, node, false}};
  run[0].early = node->early->runs.back().get();
  tasks.Push(me, run);
}

void EarlyLister::Release(Node* node) {
  if (node->early) node->openTasks.fetch_sub(1, std::memory_order_relaxed);
}

void PlaceEarlyRuns(Node* node, size_t threads) {
  if (!node->early) return;
  EarlyListing& early = *node->early;
  // Each run's records are a bucket of their own, in the order of the runs.
  const size_t first = node->buckets.size() + node->splitBuckets.size();
  for (auto& run : early.runs) {
    node->splitBuckets.push_back(std::make_unique<std::vector<Todo>>(std::move(run->records)));
  }
  const uint32_t begin = early.runs.empty() ? 0 : early.runs.front()->begin;
  const size_t n = node->entries.size();
  // A slot each, read from where its run put it: a cache miss an entry, on
  // all threads.
  ParallelFor(n, AllThreadsFor(n, threads), [&](size_t, size_t lo, size_t hi) {
    for (size_t k = lo; k < hi; ++k) {
      if (!early.Scanned(k, n)) continue;
      const uint32_t at = early.readOrder[k] - begin;
      EarlyRun::Result& result =
          early.runs[at / EarlyRun::kEntries]->results[at % EarlyRun::kEntries];
      Slot& slot = node->slots[k];
      slot.bucket = static_cast<uint32_t>(first + at / EarlyRun::kEntries);
      slot.first = result.first;
      slot.count = result.count;
      slot.error = std::move(result.error);
    }
  });
  node->early.reset();
}

}  // namespace quillmark
