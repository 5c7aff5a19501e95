#include "search/dir_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "os/os.h"
#include "search/file_scanner.h"

namespace quillmark {

namespace {

// The directories no task needs that a thread among others keeps open:
// they spare it opening a way down from the root when it takes a task of
// another thread further down the same part of the tree. Past this many
// it closes the oldest, down to half as many.
constexpr size_t kKeepDone = 32;

// The longest piece of a way down, in bytes, that is opened in one call.
constexpr size_t kOneCall = 1024;

// ReopenCalls: each cache adds its own count once, when it is emptied.
std::atomic<uint64_t> reopenCallsEnded{0};

}  // namespace

DirCache::DirCache(std::string root, size_t budget, bool alone)
    : root(std::move(root)), budget(budget), alone(alone), closeDoneAt(kKeepDone) {}

void DirCache::Adopt(Node* node, Descriptor dir) { Insert(node, std::move(dir)); }

bool DirCache::Share(Node* node, const FileHandle& dir, std::string* err) {
  // Another thread may open it again at any time from now, from what is
  // recorded here; a thread alone does so only after closing it itself
  // (CloseOne), and so does a thread with the one task it keeps for itself.
  if (alone || node->identified) return true;
  if (const SysError e = Identify(node, dir)) {
    *err = OpenError(node->Path(), e);
    return false;
  }
  return true;
}

SysError DirCache::Identify(Node* node, const FileHandle& dir) {
  FileStatus st;
  if (const SysError e = StatHandle(dir, &st)) return e;
  // Written before the node's tasks are handed on, or by the only thread.
  node->device = st.device;
  node->inode = st.inode;
  node->identified = true;
  return {};
}

DirCache::Use::Use(DirCache& cache, Node* node) : cache(cache), node(node) {
  dir = cache.Pin(node, &why);
}

DirCache::Use::~Use() {
  if (dir != nullptr) cache.Unpin(node);
}

const FileHandle* DirCache::Pin(Node* node, std::string* why) {
  auto at = open.find(node);
  if (at == open.end()) {
    if (Reopen(node, why) == nullptr) return nullptr;
    at = open.find(node);
  }
  at->second.pins++;
  at->second.used = ++clock;
  return &at->second.dir.handle();
}

void DirCache::Unpin(Node* node) { open.find(node)->second.pins--; }

const FileHandle* DirCache::Reopen(Node* node, std::string* why) {
  // The way down from the nearest open ancestor, or from the root path.
  // The directories on the way are open only until the next one is: they
  // are not checked, since whatever they are, the directory reached must
  // be the one listed.
  std::vector<Node*> chain;  // `node` first, up to the one below the start
  Node* from = node;
  for (; from != nullptr && open.find(from) == open.end(); from = from->parent) {
    chain.push_back(from);
  }
  Descriptor dir;
  if (from != nullptr) {
    CachedDir& start = open.find(from)->second;
    start.pins++;
    const bool opened = OpenDown(start.dir.handle(), chain, &dir, why);
    Unpin(from);
    if (!opened) return nullptr;
  } else {
    // The root, which each thread opens by its path.
    Descriptor top;
    reopenCalls++;
    if (const SysError e =
            Open([&](FileHandle* out) { return OpenDirectoryPath(root, out); }, &top)) {
      *why = OpenError(chain.back()->Path(), e);
      return nullptr;
    }
    chain.pop_back();
    if (chain.empty()) {
      dir = std::move(top);
    } else if (!OpenDown(top.handle(), chain, &dir, why)) {
      return nullptr;
    }
  }
  FileStatus st;
  if (const SysError e = StatHandle(dir.handle(), &st)) {
    *why = OpenError(node->Path(), e);
    return nullptr;
  }
  if (!node->identified || st.device != node->device || st.inode != node->inode) {
    *why = "open " + node->Path() + ": directory replaced during the walk";
    return nullptr;
  }
  return Insert(node, std::move(dir));
}

bool DirCache::OpenDown(const FileHandle& from, const std::vector<Node*>& chain, Descriptor* out,
                        std::string* why) {
  // In pieces of up to kOneCall bytes of the way, each in one call where
  // the system has one: a way down from afar, thousands of levels in a
  // deep chain, takes a few calls, not one a name. The directory a piece
  // ends at is closed once the next one is open.
  Descriptor at;
  std::string way;
  bool oneCall = true;
  for (size_t i = chain.size(); i > 0;) {
    const FileHandle& base = at.IsOpen() ? at.handle() : from;
    size_t end = i;  // the piece: chain[i - 1] down to chain[end]
    way.clear();
    for (; end > 0; --end) {
      const Node* next = chain[end - 1];
      const std::string_view name = next->parent->Name(next->index);
      if (!way.empty() && way.size() + 1 + name.size() > kOneCall) break;
      if (!way.empty()) way += '/';
      way += name;
    }
    Descriptor down;
    bool opened = false;
    if (oneCall) {
      const SysError e =
          Open([&](FileHandle* dir) { return OpenDirectoryBelow(base, way.c_str(), dir); }, &down);
      // Where the system has no such call, it is not asked again.
      oneCall = e.kind != SysError::Kind::kUnsupported;
      reopenCalls += oneCall;
      opened = !e;
    }
    if (!opened && !OpenNames(base, chain, end, i, &down, why)) return false;
    at = std::move(down);
    i = end;
  }
  *out = std::move(at);
  return true;
}

bool DirCache::OpenNames(const FileHandle& from, const std::vector<Node*>& chain, size_t end,
                         size_t begin, Descriptor* out, std::string* why) {
  // One name at a time, which also tells where a failure is, and why. The
  // directory on the way is closed once the next one is open.
  Descriptor at;
  for (size_t i = begin; i-- > end;) {
    const Node* next = chain[i];
    const FileHandle& base = at.IsOpen() ? at.handle() : from;
    Descriptor down;
    reopenCalls++;
    if (const SysError e = Open(
            [&](FileHandle* dir) {
              return OpenDirectoryAt(base, next->parent->CName(next->index), dir);
            },
            &down)) {
      *why = OpenError(next->Path(), e);
      return false;
    }
    at = std::move(down);
  }
  *out = std::move(at);
  return true;
}

const FileHandle* DirCache::Insert(Node* node, Descriptor dir) {
  // Where even that finds none to close, the tree needs this many open
  // at once (a deep one): look again once there are twice as many.
  if (open.size() >= closeDoneAt && !CloseDone()) closeDoneAt = 2 * open.size();
  // The descriptor is held already, and counted.
  FitBudget();
  auto [at, added] = open.emplace(node, CachedDir{std::move(dir), 0, ++clock});
  return &at->second.dir.handle();
}

DescriptorBudget::Room DirCache::MakeRoom() {
  while (!budget.Fits(1) && CloseOne()) {
  }
  return budget.Take();
}

void DirCache::FitBudget() {
  while (!budget.Fits(0) && CloseOne()) {
  }
}

bool DirCache::OutOfDescriptors(SysError err) {
  // The thread's table is full with what it holds now: no more than that
  // from here on. A system that is out of open files says nothing about
  // the table.
  if (err.kind == SysError::Kind::kNoDescriptors) budget.TableFull();
  return CloseOne();
}

void DirCache::Done(Node* node) {
  // A thread alone will take no task below it.
  if (!alone) return;
  auto at = open.find(node);
  if (at != open.end() && at->second.pins == 0) Close(at);
}

bool DirCache::CloseDone() {
  done.clear();
  for (const auto& [node, cached] : open) {
    if (cached.pins == 0 && node->openTasks.load(std::memory_order_relaxed) == 0) {
      done.emplace_back(cached.used, node);
    }
  }
  if (done.empty()) return false;
  const size_t excess = open.size() - std::min(open.size(), kKeepDone / 2);
  const size_t closing = std::min(excess, done.size());
  std::nth_element(done.begin(), done.begin() + static_cast<ptrdiff_t>(closing), done.end());
  for (size_t i = 0; i < closing; ++i) Close(open.find(done[i].second));
  return true;
}

bool DirCache::CloseOne() {
  // Of the directories no Use holds: the one pinned longest ago of those
  // no task needs, else of all.
  auto victim = open.end();
  bool victimDone = false;
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (it->second.pins > 0) continue;
    const bool done = it->first->openTasks.load(std::memory_order_relaxed) == 0;
    if (victim == open.end() || (done && !victimDone) ||
        (done == victimDone && it->second.used < victim->second.used)) {
      victim = it;
      victimDone = done;
    }
  }
  if (victim == open.end()) return false;
  // A directory that tasks still need is opened again later, and must
  // then be this one. Where that cannot be known, it stays open.
  if (!victimDone && !victim->first->identified &&
      Identify(victim->first, victim->second.dir.handle())) {
    return false;
  }
  Close(victim);
  return true;
}

void DirCache::Close(std::unordered_map<Node*, CachedDir>::iterator at) { open.erase(at); }

void DirCache::CloseAll() {
  open.clear();
  reopenCallsEnded.fetch_add(std::exchange(reopenCalls, 0), std::memory_order_relaxed);
}

uint64_t DirCache::ReopenCalls() { return reopenCallsEnded.load(std::memory_order_relaxed); }

}  // namespace quillmark
