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
//   dirs.Adopt(node, std::move(dir));        // newly opened, to be listed
//   DirCache::Use use(dirs, node);           // open in this thread, pinned
//   if (!use.ok()) Fail(use.error());        // gone or replaced since
//   Descriptor file;
//   SysError e = dirs.Open([&](FileHandle* f) { return OpenFileAt(use.handle(), name, true, f); },
//                          &file);
//
// Every descriptor the thread holds counts in its budget
// (search/descriptor_budget.h), whether the cache keeps it or the caller
// holds it for a moment. Not shared: every call comes from the thread
// that owns the cache, and CloseAll must be called there too, before that
// thread ends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "os/os.h"
#include "search/descriptor_budget.h"
#include "search/tree.h"

namespace quillmark {

class DirCache {
 public:
  /// `root` is the path the walk starts from; the root directory is
  /// reopened through it. `budget` is the most descriptors the thread may
  /// hold at once, those it opens for a moment included (at least 2: a
  /// directory and a file in it); 0 for as many as its table takes, which
  /// the cache learns when an open fails for want of descriptors. Where
  /// nothing is left to close, an open past the budget is still tried. `alone`:
  /// the walk has no other thread, so that a directory is looked at (its
  /// device and inode) only when it is closed while tasks still need it,
  /// not each time one is opened.
  DirCache(std::string root, size_t budget, bool alone);
  /// Closes what is left open; CloseAll, on the owning thread, leaves
  /// nothing, since a descriptor is only valid there.
  ~DirCache() = default;
  DirCache(const DirCache&) = delete;
  DirCache& operator=(const DirCache&) = delete;

  /// Takes over `dir`, the directory of `node` just opened and about to be
  /// listed.
  void Adopt(Node* node, Descriptor dir);

  /// The tasks of `node`, whose directory this thread has open as `dir`,
  /// are about to be left to other threads, which may open it again at any
  /// time and check it against what is recorded now: records its device
  /// and inode, once. A thread alone shares nothing. On failure sets *err
  /// ("open PATH: reason") and returns false.
  [[nodiscard]] bool Share(Node* node, const FileHandle& dir, std::string* err);

  /// Pins the directory of a listed node open while it lives, opening it
  /// in this thread when it is not. ok() is false when it could not be
  /// opened again (removed, or replaced since it was listed); error() then
  /// says why and where: "open PATH: reason" or "open PATH: directory
  /// replaced during the walk".
  class Use {
   public:
    Use(DirCache& cache, Node* node);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    bool ok() const { return dir != nullptr; }
    /// The open directory; only when ok().
    const FileHandle& handle() const { return *dir; }
    const std::string& error() const { return why; }

   private:
    DirCache& cache;
    Node* node;
    const FileHandle* dir;
    std::string why;
  };

  /// Calls open(FileHandle*), which returns a SysError, with room in the
  /// budget for one more descriptor beside all the thread holds; while it
  /// fails for want of descriptors, closes a directory no Use holds and
  /// calls it again. When none is left to close, the failure stands. On
  /// success *out holds what was opened, counted in the budget.
  template <typename OpenFn>
  SysError Open(OpenFn&& open, Descriptor* out) {
    DescriptorBudget::Room room = MakeRoom();
    FileHandle file;
    const SysError err = Retry([&] { return open(&file); });
    if (!err) *out = Descriptor(std::move(room), std::move(file));
    return err;
  }

  /// Calls call(), which returns a SysError, as Open does: for a call that
  /// holds one descriptor of its own until it returns.
  template <typename Call>
  SysError WithRoom(Call&& call) {
    DescriptorBudget::Room room = MakeRoom();
    return Retry(call);
  }

  /// No task needs `node`'s directory any more, as the last of them has
  /// just ended: a thread alone closes it.
  void Done(Node* node);

  /// Closes every directory of the cache; on the owning thread.
  void CloseAll();

  /// The calls that opened a directory again (the root by its path, a way
  /// down in one call, or one name of a way opened name by name), made by
  /// all the caches of the process since it began, each counted once its
  /// CloseAll has run: what the threads of a walk pay for taking tasks
  /// whose directory they did not have open. For tests.
  static uint64_t ReopenCalls();

 private:
  // An open directory of the cache.
  struct CachedDir {
    Descriptor dir;
    uint32_t pins = 0;
    uint64_t used = 0;  // when it was last pinned, for closing the oldest first
  };

  // Calls call() until it succeeds, fails for another reason than want of
  // descriptors, or no directory is left to close.
  template <typename Call>
  SysError Retry(const Call& call) {
    for (;;) {
      const SysError err = call();
      if (!err.OutOfDescriptors() || !OutOfDescriptors(err)) return err;
    }
  }

  // The directory of `node`, pinned, opened if needed; null with *why set.
  const FileHandle* Pin(Node* node, std::string* why);
  void Unpin(Node* node);
  // Opens `node` from its nearest open ancestor, or the root path, and
  // checks that it is the directory listed.
  const FileHandle* Reopen(Node* node, std::string* why);
  // Opens chain[0] from the open directory `from`, the parent of the last
  // of `chain`, through the others (its ancestors, from the bottom up).
  bool OpenDown(const FileHandle& from, const std::vector<Node*>& chain, Descriptor* out,
                std::string* why);
  // Opens chain[end] from `from`, the parent of chain[begin - 1], one name
  // at a time; on failure *why says which name failed, and why.
  bool OpenNames(const FileHandle& from, const std::vector<Node*>& chain, size_t end, size_t begin,
                 Descriptor* out, std::string* why);
  const FileHandle* Insert(Node* node, Descriptor dir);
  // Closes directories no Use holds until one more descriptor fits the
  // budget, those no task needs first, and takes its room.
  DescriptorBudget::Room MakeRoom();
  // Closes directories no Use holds while what the thread holds is over
  // the budget.
  void FitBudget();
  // On an open that failed for want of descriptors: learns the budget
  // (when the table is full, not the system's) and closes one directory.
  // False when there was none to close.
  bool OutOfDescriptors(SysError err);
  // Closes the directory no Use holds that was pinned longest ago, of
  // those no task needs first.
  bool CloseOne();
  // Closes the oldest of the directories no task needs and no Use holds,
  // down to half of those it may keep; false when there is none.
  bool CloseDone();
  void Close(std::unordered_map<Node*, CachedDir>::iterator at);
  // Records what the open directory `dir` of `node` is; fails as its
  // status does.
  static SysError Identify(Node* node, const FileHandle& dir);

  std::string root;
  DescriptorBudget budget;
  bool alone;
  std::unordered_map<Node*, CachedDir> open;
  uint64_t clock = 0;
  size_t closeDoneAt;  // the size from which directories no task needs are closed
  std::vector<std::pair<uint64_t, Node*>> done;  // CloseDone's room
  uint64_t reopenCalls = 0;                      // not yet added to the process's count
};

}  // namespace quillmark
