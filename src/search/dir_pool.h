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
// not change; it only gets slower.
//
//   std::shared_ptr<Dir> dir = pool.Adopt(node, fd);  // newly opened, pinned
//   ... list it through fd ...
//   pool.Unpin(*dir);
//   DirPool::Use use(pool, *dir);                     // pins it open again
//   int fd = pool.Open([&] { return openat(use.fd(), name, flags); });

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "search/tree.h"

namespace quillmark {

class DirPool;

/// One directory of the tree that tasks share: open, or closed to free its
/// descriptor and reopened on demand.
struct Dir {
  Node* node;
  int fd = -1;     // -1 while closed
  int users = 0;   // running tasks that need fd now
  Dir* prev = nullptr;  // the pool's list of open directories, oldest first
  Dir* next = nullptr;
};

class DirPool {
 public:
  /// `root` is the path the walk starts from; the root directory is
  /// reopened through it.
  explicit DirPool(std::string root) : root(std::move(root)) {}
  DirPool(const DirPool&) = delete;
  DirPool& operator=(const DirPool&) = delete;

  /// Takes over `fd`, the open directory of `node`, pinned open once as a
  /// Use would pin it: the caller ends that pin with Unpin. The descriptor
  /// is closed when the last holder lets go. `node` must outlive the Dir.
  std::shared_ptr<Dir> Adopt(Node* node, int fd);
  void Unpin(Dir& dir);

  /// Pins a directory open while it lives. fd() is -1, with errno set, when
  /// it could not be reopened (it was removed or replaced since).
  class Use {
   public:
    Use(DirPool& pool, Dir& dir);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    int fd() const { return descriptor; }
    /// The errno of a failed reopen.
    int error() const { return errnum; }

   private:
    DirPool& pool;
    Dir& dir;
    int descriptor;
    int errnum = 0;
  };

  /// Calls `open` (which returns a descriptor or -1 with errno set) and,
  /// while it fails for want of descriptors, closes unused directories, or
  /// waits for other threads to give some back, and calls it again.
  int Open(const std::function<int()>& open);

 private:
  void Close(Dir* dir);  // REQUIRES: mutex held
  bool CloseUnused();    // REQUIRES: mutex held; true when any was closed
  int Reopen(Dir* dir);  // REQUIRES: mutex held
  void Link(Dir* dir);    // REQUIRES: mutex held
  void Unlink(Dir* dir);  // REQUIRES: mutex held
  void Drop(Dir* dir);    // the deleter of Adopt's pointers

  std::string root;
  std::mutex mutex;
  Dir* oldest = nullptr;
  Dir* newest = nullptr;
};

}  // namespace quillmark
