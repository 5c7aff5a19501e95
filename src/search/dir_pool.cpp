#include "search/dir_pool.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>
#include <vector>

namespace quillmark {

namespace {

// The users count of a Dir being closed: a Use that pins it meanwhile sees
// a negative count and waits for the close to end.
constexpr int kClosing = INT_MIN / 2;

bool OutOfDescriptors(int errnum) { return errnum == EMFILE || errnum == ENFILE; }

// How long Open waits for other threads to give descriptors back, in steps
// of a millisecond, before it lets the failure stand.
constexpr int kWaitSteps = 2000;

}  // namespace

DirPool::~DirPool() {
  for (Dir* dir = all.load(); dir != nullptr;) {
    Dir* next = dir->next;
    const int fd = dir->fd.exchange(-1);
    if (fd >= 0) close(fd);
    delete dir;
    dir = next;
  }
}

std::shared_ptr<Dir> DirPool::Adopt(Node* node, int fd) {
  auto* dir = new Dir;
  dir->node = node;
  dir->fd.store(fd);
  dir->users.store(1);
  dir->next = all.load();
  while (!all.compare_exchange_weak(dir->next, dir)) {
  }
  node->dir.store(dir);
  return std::shared_ptr<Dir>(dir, [this](Dir* d) { Drop(d); });
}

void DirPool::Drop(Dir* dir) {
  // No task holds it, so only a reopen below it (pinning it as its start)
  // or a close of unused ones can have it now, both under the mutex: then
  // wait for them. The Dir itself stays until the pool goes.
  int unused = 0;
  if (!dir->users.compare_exchange_strong(unused, kClosing)) {
    std::lock_guard<std::mutex> lock(mutex);
    dir->users.store(kClosing);
  }
  dir->dropped.store(true);
  const int fd = dir->fd.exchange(-1);
  if (fd >= 0) close(fd);
}

DirPool::Use::Use(DirPool& pool, Dir& dir) : dir(dir) {
  // While the count is not negative nobody closes the descriptor.
  const int before = dir.users.fetch_add(1);
  descriptor = before >= 0 ? dir.fd.load() : -1;
  if (descriptor < 0) {
    descriptor = pool.PinSlowly(&dir);
    if (descriptor < 0) errnum = errno;
  }
}

int DirPool::PinSlowly(Dir* dir) {
  // A close in progress holds the mutex until the count is whole again.
  std::lock_guard<std::mutex> lock(mutex);
  const int fd = dir->fd.load();
  return fd >= 0 ? fd : Reopen(dir);
}

int DirPool::Open(const std::function<int()>& open) {
  for (int step = 0;; ++step) {
    int fd = open();
    if (fd >= 0 || !OutOfDescriptors(errno)) return fd;
    const int errnum = errno;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (CloseUnused()) continue;
    }
    // Every open directory is in use: other threads hold descriptors that
    // they give back when their task ends.
    if (step >= kWaitSteps) {
      errno = errnum;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool DirPool::CloseUnused() {
  bool closed = false;
  for (Dir* dir = all.load(); dir != nullptr; dir = dir->next) {
    if (dir->dropped.load() || dir->fd.load() < 0) continue;
    int unused = 0;
    if (!dir->users.compare_exchange_strong(unused, kClosing)) continue;
    const int fd = dir->fd.exchange(-1);
    if (fd >= 0) {
      close(fd);
      closed = true;
    }
    dir->users.fetch_sub(kClosing);
  }
  return closed;
}

// Pins `dir` unless it is being closed or dropped, or is closed: pinned,
// it stays open until the pin ends.
bool DirPool::Pin(Dir* dir) {
  int users = dir->users.load();
  do {
    if (users < 0) return false;
  } while (!dir->users.compare_exchange_weak(users, users + 1));
  if (dir->fd.load() >= 0) return true;
  dir->users.fetch_sub(1);
  return false;
}

int DirPool::Reopen(Dir* dir) {
  // The nearest ancestor that is open, and the names from it down.
  std::vector<const Node*> chain;
  const Node* from = dir->node;
  Dir* start = nullptr;
  for (; from != nullptr; from = from->parent) {
    Dir* d = from->dir.load();
    if (d != nullptr && d != dir && Pin(d)) {
      start = d;
      break;
    }
    chain.push_back(from);
  }
  int fd = start ? start->fd.load() : -1;
  for (size_t i = chain.size(); i-- > 0;) {
    const Node* node = chain[i];
    int next;
    for (;;) {
      next = node->parent ? openat(fd, node->parent->CName(node->index), kOpenDir)
                          : open(root.c_str(), kOpenRoot);
      if (next >= 0 || !OutOfDescriptors(errno) || !CloseUnused()) break;
    }
    const int errnum = errno;
    if (fd >= 0 && (start == nullptr || fd != start->fd.load())) close(fd);
    fd = next;
    if (fd < 0) {
      errno = errnum;
      break;
    }
  }
  if (start) start->users.fetch_sub(1);
  if (fd >= 0) dir->fd.store(fd);
  return fd;
}

}  // namespace quillmark
