#pragma once

// Open directories, shared by the tasks of the walk, within the process's
// descriptor limit.
//
// The walk opens files and directories relative to their directory's
// descriptor (openat), which keeps paths short in deep trees and never
// follows a link on the way down. A directory stays open while tasks that
// need it wait on the stack, so a deep tree can hold one descriptor per
// level. When the process runs out of descriptors, the pool closes the
// directories that no running task uses, and reopens one when a task needs
// it again, from its nearest open ancestor. The outcome of the walk does
// not change; it only gets slower. Until descriptors run out, pinning and
// letting go of directories takes no lock: every task does it.
//
//   std::shared_ptr<Dir> dir = pool.Adopt(node, fd);  // newly opened, pinned
//   ... list it through fd ...
//   pool.Unpin(*dir);
//   DirPool::Use use(pool, *dir);                     // pins it open again
//   int fd = pool.Open([&] { return openat(use.fd(), name, flags); });

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "search/tree.h"

namespace quillmark {

/// How the walk opens a directory below the root: never through a link.
inline constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
/// How it opens the root, which may be a link (the working directory is
/// never one).
inline constexpr int kOpenRoot = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

class DirPool;

/// One directory of the tree that tasks share: open, or closed to free its
/// descriptor and reopened on demand. Owned by its pool.
struct Dir {
  Node* node = nullptr;
  std::atomic<int> fd{-1};    // -1 while closed
  std::atomic<int> users{0};  // running tasks that need fd now; kClosing while being closed
  std::atomic<bool> dropped{false};  // no task holds it any more
  Dir* next = nullptr;        // every Dir of the pool, newest first
};

class DirPool {
 public:
  /// `root` is the path the walk starts from; the root directory is
  /// reopened through it.
  explicit DirPool(std::string root) : root(std::move(root)) {}
  ~DirPool();
  DirPool(const DirPool&) = delete;
  DirPool& operator=(const DirPool&) = delete;

  /// Takes over `fd`, the open directory of `node`, pinned open once as a
  /// Use would pin it: the caller ends that pin with Unpin. The descriptor
  /// is closed when the last holder lets go. `node` must outlive the pool.
  std::shared_ptr<Dir> Adopt(Node* node, int fd);
  void Unpin(Dir& dir) { dir.users.fetch_sub(1); }

  /// Pins a directory open while it lives. fd() is -1, with errno set, when
  /// it could not be reopened (it was removed or replaced since). Pinning
  /// an open directory takes no lock.
  class Use {
   public:
    Use(DirPool& pool, Dir& dir);
    ~Use() { dir.users.fetch_sub(1); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    int fd() const { return descriptor; }
    /// The errno of a failed reopen.
    int error() const { return errnum; }

   private:
    Dir& dir;
    int descriptor;
    int errnum = 0;
  };

  /// Calls `open` (which returns a descriptor or -1 with errno set) and,
  /// while it fails for want of descriptors, closes unused directories, or
  /// waits for other threads to give some back, and calls it again.
  int Open(const std::function<int()>& open);

 private:
  // A pinned Dir whose descriptor is closed: reopened under the mutex.
  int PinSlowly(Dir* dir);
  bool CloseUnused();    // REQUIRES: mutex held; true when any was closed
  int Reopen(Dir* dir);  // REQUIRES: mutex held
  bool Pin(Dir* dir);
  void Drop(Dir* dir);   // the deleter of Adopt's pointers

  std::string root;
  // Taken only where descriptors ran out: to close unused directories and
  // to reopen closed ones.
  std::mutex mutex;
  std::atomic<Dir*> all{nullptr};
};

}  // namespace quillmark
