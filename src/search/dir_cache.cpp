#include "search/dir_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "search/file_scanner.h"

namespace quillmark {

namespace {

// Below this many open directories a thread does not look for those that
// other threads finished.
constexpr size_t kSweepAt = 32;

}  // namespace

DirCache::DirCache(std::string root, size_t budget, bool alone)
    : root(std::move(root)),
      budget(budget == 0 ? SIZE_MAX : budget),
      alone(alone),
      sweepAt(kSweepAt) {}

bool DirCache::Adopt(Node* node, int fd, std::string* err) {
  // Another thread may open it again at any time, from what is recorded
  // now; a thread alone does so only after closing it itself (CloseOne).
  if (!alone && !Identify(node, fd)) {
    *err = OpenError(node->Path(), errno);
    close(fd);
    return false;
  }
  Insert(node, fd);
  return true;
}

bool DirCache::Identify(Node* node, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  // Written before the node's tasks are handed on, or by the only thread.
  node->device = static_cast<uint64_t>(st.st_dev);
  node->inode = static_cast<uint64_t>(st.st_ino);
  node->identified = true;
  return true;
}

DirCache::Use::Use(DirCache& cache, Node* node) : cache(cache), node(node) {
  descriptor = cache.Pin(node, &why);
}

DirCache::Use::~Use() {
  if (descriptor >= 0) cache.Unpin(node);
}

int DirCache::Pin(Node* node, std::string* why) {
  auto at = open.find(node);
  if (at == open.end()) {
    if (Reopen(node, why) < 0) return -1;
    at = open.find(node);
  }
  at->second.pins++;
  at->second.used = ++clock;
  return at->second.fd;
}

void DirCache::Unpin(Node* node) { open.find(node)->second.pins--; }

void DirCache::Done(Node* node) {
  auto at = open.find(node);
  if (at != open.end() && at->second.pins == 0) Close(at);
}

int DirCache::Reopen(Node* node, std::string* why) {
  // The way down from the nearest open ancestor, or from the root path.
  // The directories on the way are open only until the next one is: they
  // are not checked, since whatever they are, the directory reached must
  // be the one listed.
  std::vector<Node*> chain;
  Node* from = node;
  for (; from != nullptr && open.find(from) == open.end(); from = from->parent) {
    chain.push_back(from);
  }
  int at = -1;  // the directory the next name is opened in
  if (from != nullptr) {
    Entry& start = open.find(from)->second;
    start.pins++;
    at = start.fd;
  }
  for (size_t i = chain.size(); i-- > 0;) {
    Node* next = chain[i];
    const bool first = i + 1 == chain.size();
    const int fd = Open(
        [&] {
          return at < 0 ? ::open(root.c_str(), kOpenRoot)
                        : openat(at, next->parent->CName(next->index), kOpenDir);
        },
        first ? 0 : 1);
    const int errnum = errno;
    if (!first) {
      close(at);
    } else if (from != nullptr) {
      Unpin(from);
    }
    if (fd < 0) {
      *why = OpenError(next->Path(), errnum);
      return -1;
    }
    at = fd;
  }
  struct stat st;
  if (fstat(at, &st) != 0) {
    *why = OpenError(node->Path(), errno);
    close(at);
    return -1;
  }
  if (!node->identified || static_cast<uint64_t>(st.st_dev) != node->device ||
      static_cast<uint64_t>(st.st_ino) != node->inode) {
    *why = "open " + node->Path() + ": directory replaced during the walk";
    close(at);
    return -1;
  }
  Insert(node, at);
  return at;
}

void DirCache::Insert(Node* node, int fd) {
  if (open.size() >= sweepAt) Sweep();
  // Room for the descriptor, which is held already.
  MakeRoom(1);
  open.emplace(node, Entry{fd, 0, ++clock});
}

void DirCache::MakeRoom(size_t more) {
  while (open.size() + more > budget && CloseOne()) {
  }
}

bool DirCache::OutOfDescriptors(int errnum, size_t held) {
  // The thread's table is full with what it holds now: no more than that
  // from here on. A system that is out of open files says nothing about
  // the table.
  if (errnum == EMFILE && open.size() + held < budget) budget = open.size() + held;
  return CloseOne();
}

bool DirCache::CloseOne() {
  // Of the directories no Use holds: one that no task needs, else the one
  // pinned longest ago.
  auto victim = open.end();
  bool victimDone = false;
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (it->second.pins > 0) continue;
    const bool done = it->first->pending.load(std::memory_order_relaxed) == 0;
    if (victim == open.end() || (done && !victimDone) ||
        (done == victimDone && it->second.used < victim->second.used)) {
      victim = it;
      victimDone = done;
    }
  }
  if (victim == open.end()) return false;
  // A directory that tasks still need is opened again later, and must
  // then be this one. Where that cannot be known, it stays open.
  if (!victimDone && !victim->first->identified && !Identify(victim->first, victim->second.fd)) {
    return false;
  }
  Close(victim);
  return true;
}

void DirCache::Close(std::unordered_map<Node*, Entry>::iterator at) {
  close(at->second.fd);
  open.erase(at);
}

void DirCache::Sweep() {
  for (auto it = open.begin(); it != open.end();) {
    auto next = std::next(it);
    if (it->second.pins == 0 && it->first->pending.load(std::memory_order_relaxed) == 0) Close(it);
    it = next;
  }
  // Looked for again only once the cache has doubled: a deep tree may
  // need many directories at once.
  sweepAt = std::max(kSweepAt, 2 * open.size());
}

void DirCache::CloseAll() {
  for (auto& [node, entry] : open) close(entry.fd);
  open.clear();
}

}  // namespace quillmark
