#include "search/dir_pool.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace quillmark {

namespace {

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool OutOfDescriptors(int errnum) { return errnum == EMFILE || errnum == ENFILE; }

// How long Open waits for other threads to give descriptors back, in steps
// of a millisecond, before it lets the failure stand.
constexpr int kWaitSteps = 2000;

}  // namespace

std::shared_ptr<Dir> DirPool::Adopt(Node* node, int fd) {
  auto* dir = new Dir{node, fd, 1};
  {
    std::lock_guard<std::mutex> lock(mutex);
    node->dir = dir;
    Link(dir);
  }
  return std::shared_ptr<Dir>(dir, [this](Dir* d) { Drop(d); });
}

void DirPool::Unpin(Dir& dir) {
  std::lock_guard<std::mutex> lock(mutex);
  --dir.users;
}

void DirPool::Drop(Dir* dir) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    Close(dir);
    dir->node->dir = nullptr;
  }
  delete dir;
}

DirPool::Use::Use(DirPool& pool, Dir& dir) : pool(pool), dir(dir) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (dir.fd < 0 && pool.Reopen(&dir) < 0) errnum = errno;
  descriptor = dir.fd;
  ++dir.users;
}

DirPool::Use::~Use() {
  std::lock_guard<std::mutex> lock(pool.mutex);
  --dir.users;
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

void DirPool::Link(Dir* dir) {
  dir->prev = newest;
  dir->next = nullptr;
  (newest ? newest->next : oldest) = dir;
  newest = dir;
}

void DirPool::Unlink(Dir* dir) {
  (dir->prev ? dir->prev->next : oldest) = dir->next;
  (dir->next ? dir->next->prev : newest) = dir->prev;
  dir->prev = dir->next = nullptr;
}

void DirPool::Close(Dir* dir) {
  if (dir->fd < 0) return;
  Unlink(dir);
  close(dir->fd);
  dir->fd = -1;
}

bool DirPool::CloseUnused() {
  bool closed = false;
  for (Dir* dir = oldest; dir != nullptr;) {
    Dir* next = dir->next;
    if (dir->users == 0) {
      Close(dir);
      closed = true;
    }
    dir = next;
  }
  return closed;
}

int DirPool::Reopen(Dir* dir) {
  // The nearest ancestor that is open, and the names from it down.
  std::vector<const Node*> chain;
  const Node* from = dir->node;
  for (; from != nullptr && !(from->dir != nullptr && from->dir->fd >= 0); from = from->parent) {
    chain.push_back(from);
  }
  // Pinned while the chain is opened from it, so that it is not closed.
  Dir* start = from ? from->dir : nullptr;
  if (start) ++start->users;
  int fd = start ? start->fd : -1;
  for (size_t i = chain.size(); i-- > 0;) {
    const Node* node = chain[i];
    int next;
    for (;;) {
      next = node->parent ? openat(fd, node->parent->CName(node->index), kOpenDir)
                          : open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (next >= 0 || !OutOfDescriptors(errno) || !CloseUnused()) break;
    }
    const int errnum = errno;
    if (fd >= 0 && (start == nullptr || fd != start->fd)) close(fd);
    fd = next;
    if (fd < 0) {
      errno = errnum;
      break;
    }
  }
  if (start) --start->users;
  if (fd >= 0) {
    dir->fd = fd;
    Link(dir);
  }
  return fd;
}

}  // namespace quillmark
