#include "search/dir_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

// The longest way down, in bytes, that is opened in one call.
constexpr size_t kOneCall = 1024;

}  // namespace

DirCache::DirCache(std::string root, size_t budget, bool alone)
    : root(std::move(root)),
      budget(budget == 0 ? SIZE_MAX : budget),
      alone(alone),
      closeDoneAt(kKeepDone) {}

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

int DirCache::Reopen(Node* node, std::string* why) {
  // The way down from the nearest open ancestor, or from the root path.
  // The directories on the way are open only until the next one is: they
  // are not checked, since whatever they are, the directory reached must
  // be the one listed.
  std::vector<Node*> chain;  // `node` first, up to the one below the start
  Node* from = node;
  for (; from != nullptr && open.find(from) == open.end(); from = from->parent) {
    chain.push_back(from);
  }
  int fd;
  if (from != nullptr) {
    Entry& start = open.find(from)->second;
    start.pins++;
    fd = OpenDown(start.fd, 0, chain, why);
    Unpin(from);
  } else {
    // The root, which each thread opens by its path.
    const int top = Open([&] { return ::open(root.c_str(), kOpenRoot); });
    if (top < 0) {
      *why = OpenError(chain.back()->Path(), errno);
      return -1;
    }
    chain.pop_back();
    fd = chain.empty() ? top : OpenDown(top, 1, chain, why);
    if (fd != top) close(top);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = OpenError(node->Path(), errno);
    close(fd);
    return -1;
  }
  if (!node->identified || static_cast<uint64_t>(st.st_dev) != node->device ||
      static_cast<uint64_t>(st.st_ino) != node->inode) {
    *why = "open " + node->Path() + ": directory replaced during the walk";
    close(fd);
    return -1;
  }
  Insert(node, fd);
  return fd;
}

int DirCache::OpenDown(int from, size_t held, const std::vector<Node*>& chain, std::string* why) {
  // In one call where the system has one and the way is short.
  std::string way;
  for (size_t i = chain.size(); i-- > 0 && way.size() <= kOneCall;) {
    if (!way.empty()) way += '/';
    way += chain[i]->parent->Name(chain[i]->index);
  }
  if (way.size() <= kOneCall) {
    const int fd = Open([&] { return OpenDirectoryBelow(from, way.c_str()); }, held);
    if (fd >= 0) return fd;
  }
  // One name at a time, which also tells where a failure is, and why.
  int at = from;
  for (size_t i = chain.size(); i-- > 0;) {
    const Node* next = chain[i];
    const int fd = Open([&] { return openat(at, next->parent->CName(next->index), kOpenDir); },
                        held + (at != from ? 1 : 0));
    const int errnum = errno;
    if (at != from) close(at);
    if (fd < 0) {
      *why = OpenError(next->Path(), errnum);
      return -1;
    }
    at = fd;
  }
  return at;
}

void DirCache::Insert(Node* node, int fd) {
  // Where even that finds none to close, the tree needs this many open
  // at once (a deep one): look again once there are twice as many.
  if (open.size() >= closeDoneAt && !CloseDone()) closeDoneAt = 2 * open.size();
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

void DirCache::Done(Node* node) {
  // A thread alone will take no task below it.
  if (!alone) return;
  auto at = open.find(node);
  if (at != open.end() && at->second.pins == 0) Close(at);
}

bool DirCache::CloseDone() {
  done.clear();
  for (const auto& [node, entry] : open) {
    if (entry.pins == 0 && node->pending.load(std::memory_order_relaxed) == 0) {
      done.emplace_back(entry.used, node);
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

void DirCache::CloseAll() {
  for (auto& [node, entry] : open) close(entry.fd);
  open.clear();
}

}  // namespace quillmark
