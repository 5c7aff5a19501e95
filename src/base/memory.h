#pragma once

// How the process takes memory, and what becomes of it. Running out is an
// outcome like any other: every allocation that fails, through new or the
// standard containers, ends the run with the fatal line "out of memory"
// and status 1, never with an abort or an exception.

#include <new>
#include <utility>

namespace quillmark {

/// What becomes of what a command holds once its output is written: the
/// records, their texts and what they point into. Decided once for the
/// process, by main, which hands the keeper to every command it makes.
class Keeper {
 public:
  enum class Policy : unsigned char {
    /// Never destroyed: the system takes the memory back all at once when
    /// the process ends, where freeing a million small parts one by one
    /// takes a while. What is kept stays reachable, so leak checkers do not
    /// count it. The program's policy.
    kLeaveToExit,
    /// Destroyed at once, as a value going out of scope is.
    kFree,
  };

  explicit constexpr Keeper(Policy policy) : policy(policy) {}

  /// Takes `value`, which the caller is done with, and keeps or frees it
  /// as the policy says.
  template <typename T>
  void Take(T value) const {
    if (policy == Policy::kFree) return;
    struct Holder : Kept {
      explicit Holder(T&& v) : value(std::move(v)) {}
      T value;
    };
    // Without room for the holder, `value` is destroyed as usual.
    if (auto* holder = new (std::nothrow) Holder(std::move(value))) Keep(holder);
  }

 private:
  struct Kept {
    virtual ~Kept() = default;
    Kept* next = nullptr;
  };
  // Adds `kept` to the list of what the process keeps until it ends.
  static void Keep(Kept* kept);

  Policy policy;
};

/// Sets the allocator up for a run; main calls it first. Where address
/// space is limited the allocator then keeps one arena, so that the address
/// space of a run with many threads tracks the memory it uses (each arena
/// reserves tens of MiB).
void SetUpMemory();

}  // namespace quillmark
