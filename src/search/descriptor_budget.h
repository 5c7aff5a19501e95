#pragma once

// The descriptors one thread of the walk may hold at once, and the open
// handles that count themselves in them.
//
// Every descriptor the thread opens takes a room of its budget before the
// open and gives it back when it is closed, so that what the thread holds
// is always known and no caller keeps its own count. A call that holds a
// descriptor only for its duration (a listing that reads through a
// duplicate) takes a room alone.
//
//   DescriptorBudget budget(8);
//   DescriptorBudget::Room room = budget.Take();
//   FileHandle file;
//   if (!OpenFileAt(dir, name, true, &file)) held = Descriptor(std::move(room), std::move(file));
//
// Not shared: one thread takes and gives back all of a budget's rooms.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "os/os.h"

namespace quillmark {

class DescriptorBudget {
 public:
  /// At most `most` descriptors at once; 0 for as many as the thread's
  /// table takes, which is learned when an open fails for want of them.
  explicit DescriptorBudget(size_t most) : limit(most == 0 ? SIZE_MAX : most) {}
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  /// One descriptor's room in a budget, held while it lives. Movable,
  /// never copyable; an empty room holds nothing.
  class Room {
   public:
    Room() = default;
    ~Room() { Release(); }
    Room(Room&& other) noexcept : budget(std::exchange(other.budget, nullptr)) {}
    Room& operator=(Room&& other) noexcept {
      if (this != &other) {
        Release();
        budget = std::exchange(other.budget, nullptr);
      }
      return *this;
    }
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

   private:
    friend class DescriptorBudget;
    explicit Room(DescriptorBudget* budget) : budget(budget) {}
    void Release() {
      if (budget != nullptr) budget->used--;
      budget = nullptr;
    }
    DescriptorBudget* budget = nullptr;
  };

  /// A room for one more descriptor, whether or not the budget has it:
  /// the caller makes room first (Fits), where it can.
  Room Take() {
    used++;
    return Room(this);
  }

  /// True when `more` descriptors beside those held fit the budget.
  bool Fits(size_t more) const { return used + more <= limit; }

  /// An open failed because the thread's table is full, while the rooms
  /// held include the one taken for it: the table holds no more than the
  /// others, from here on.
  void TableFull() {
    if (used > 0 && used - 1 < limit) limit = used - 1;
  }

  /// The rooms held now.
  size_t InUse() const { return used; }
  /// The most descriptors at once; SIZE_MAX while unknown.
  size_t Limit() const { return limit; }

 private:
  size_t limit;
  size_t used = 0;
};

/// An open file or directory that holds a room of its thread's budget:
/// the handle is closed, and the room given back, when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(DescriptorBudget::Room room, FileHandle file)
      : room(std::move(room)), file(std::move(file)) {}

  bool IsOpen() const { return file.IsOpen(); }
  const FileHandle& handle() const { return file; }

 private:
  // Declared first, so that the handle is closed before its room is given
  // back.
  DescriptorBudget::Room room;
  FileHandle file;
};

}  // namespace quillmark
