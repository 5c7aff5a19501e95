#pragma once

// The open directories of one thread of the walk, within that thread's
// share of descriptors.
//
// The walk opens files and directories relative to their directory's
// descriptor (openat), which keeps paths short in deep trees and never
// follows a link on the way down. Each thread may have a descriptor table
// of its own (os/os.h), where a descriptor that one thread opened means
// nothing to another; so each thread keeps the directories it has open in
// a cache of its own, and none waits on another for descriptors. A
// directory that a thread needs and does not have open is opened from its
// nearest ancestor the thread has open, or from the root path, one name at
// a time and never through a link, and must be the very directory that was
// listed there: the same device and inode as at its first open. A thread
// closes a directory once no task needs it (when others did the last
// tasks, once it looks), and when it runs out of descriptors: first those
// no task needs, then the least recently used. The outcome of the walk
// does not change, it only gets slower; only where even a directory and
// one file in it cannot be open at once does the open fail.
//
//   dirs.Adopt(node, fd, &err);              // newly opened, to be listed
//   DirCache::Use use(dirs, node);           // open in this thread, pinned
//   if (use.fd() < 0) Fail(use.error());     // gone or replaced since
//   int fd = dirs.Open([&] { return openat(use.fd(), name, flags); });
//
// Not shared: every call comes from the thread that owns the cache, and
// CloseAll must be called there too, before that thread ends.

#include <errno.h>
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "search/tree.h"

namespace quillmark {

/// How the walk opens a directory below the root: never through a link.
inline constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
/// How it opens the root, which may be a link (the working directory is
/// never one).
inline constexpr int kOpenRoot = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

class DirCache {
 public:
  /// `root` is the path the walk starts from; the root directory is
  /// reopened through it. `budget` is the most descriptors the thread may
  /// hold at once, those it opens for a moment included (at least 2: a
  /// directory and a file in it); 0 for as many as its table takes, which
  /// the cache learns when an open fails for want of descriptors. `alone`:
  /// the walk has no other thread, so that a directory is looked at (its
  /// device and inode) only when it is closed while tasks still need it,
  /// not each time one is opened.
  DirCache(std::string root, size_t budget, bool alone);
  /// Closes nothing: a descriptor is only valid on the owning thread.
  ~DirCache() = default;
  DirCache(const DirCache&) = delete;
  DirCache& operator=(const DirCache&) = delete;

  /// Takes over `fd`, the directory of `node` just opened and about to be
  /// listed, and records its device and inode where other threads may
  /// need it. On failure closes `fd`, sets *err ("open PATH: reason") and
  /// returns false.
  [[nodiscard]] bool Adopt(Node* node, int fd, std::string* err);

  /// Pins the directory of a listed node open while it lives, opening it
  /// in this thread when it is not. fd() is -1 when it could not be
  /// opened again (removed, or replaced since it was listed); error() then
  /// says why and where: "open PATH: reason" or "open PATH: directory
  /// replaced during the walk".
  class Use {
   public:
    Use(DirCache& cache, Node* node);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    int fd() const { return descriptor; }
    const std::string& error() const { return why; }

   private:
    DirCache& cache;
    Node* node;
    int descriptor;
    std::string why;
  };

  /// Calls `open` (which returns a descriptor or -1 with errno set), after
  /// making room within the budget for one more descriptor beside the
  /// cache's and the `held` ones the caller has open for a moment; while it
  /// fails for want of descriptors, closes directories no Use holds and
  /// calls it again. When none is left to close, the failure stands.
  template <typename OpenFn>
  int Open(OpenFn&& open, size_t held = 0) {
    MakeRoom(held + 1);
    for (;;) {
      const int fd = open();
      if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
      const int errnum = errno;
      if (!OutOfDescriptors(errnum, held)) {
        errno = errnum;
        return -1;
      }
    }
  }

  /// No task needs `node`'s directory any more, as the last of them has
  /// just ended: a thread alone closes it.
  void Done(Node* node);

  /// Closes every directory of the cache; on the owning thread.
  void CloseAll();

 private:
  struct Entry {
    int fd;
    uint32_t pins = 0;
    uint64_t used = 0;  // when it was last pinned, for closing the oldest first
  };

  // The descriptor of `node`, pinned, opened if needed; -1 with *why set.
  int Pin(Node* node, std::string* why);
  void Unpin(Node* node);
  // Opens `node` from its nearest open ancestor, or the root path, and
  // checks that it is the directory listed.
  int Reopen(Node* node, std::string* why);
  // Opens chain[0] from the open directory `from`, the parent of the last
  // of `chain`, through the others (its ancestors, from the bottom up).
  // Beside the cache's, the caller holds `held` descriptors.
  int OpenDown(int from, size_t held, const std::vector<Node*>& chain, std::string* why);
  void Insert(Node* node, int fd);
  // Closes directories no Use holds until `more` descriptors fit the
  // budget, those no task needs first.
  void MakeRoom(size_t more);
  // On an open that failed for want of descriptors: learns the budget
  // (when the table is full, not the system's) and closes one directory.
  // False when there was none to close.
  bool OutOfDescriptors(int errnum, size_t held);
  // Closes the directory no Use holds that was pinned longest ago, of
  // those no task needs first.
  bool CloseOne();
  // Closes the oldest of the directories no task needs and no Use holds,
  // down to half of those it may keep; false when there is none.
  bool CloseDone();
  void Close(std::unordered_map<Node*, Entry>::iterator at);
  // Records what the open directory `fd` of `node` is; false when fstat
  // fails.
  static bool Identify(Node* node, int fd);

  std::string root;
  size_t budget;  // SIZE_MAX until known
  bool alone;
  std::unordered_map<Node*, Entry> open;
  uint64_t clock = 0;
  size_t closeDoneAt;  // the size from which directories no task needs are closed
  std::vector<std::pair<uint64_t, Node*>> done;  // CloseDone's room
};

}  // namespace quillmark
