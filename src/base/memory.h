#pragma once

// How the process takes memory. Running out is an outcome like any other:
// every allocation that fails, through new or the standard containers,
// ends the run with the fatal line "out of memory" and status 1, never
// with an abort or an exception.

#include <new>
#include <utility>

namespace quillmark {

namespace internal {
struct Kept {
  virtual ~Kept() = default;
  Kept* next = nullptr;
};
// Adds `kept` to the list of what the process keeps until it ends.
void Keep(Kept* kept);
}  // namespace internal

/// Leaves `value` to the end of the process: it is never destroyed, and the
/// system takes its memory back all at once when the process ends, where
/// freeing a million small parts one by one takes a while. For what a
/// command holds once its output is written. It stays reachable, so leak
/// checkers do not count it.
template <typename T>
void KeepUntilExit(T&& value) {
  struct Holder : internal::Kept {
    explicit Holder(T&& v) : value(std::move(v)) {}
    T value;
  };
  // Without room for the holder, `value` is destroyed as usual.
  if (auto* holder = new (std::nothrow) Holder(std::move(value))) internal::Keep(holder);
}

/// Sets the allocator up for a run; main calls it first. Where address
/// space is limited the allocator then keeps one arena, so that the address
/// space of a run with many threads tracks the memory it uses (each arena
/// reserves tens of MiB).
void SetUpMemory();

}  // namespace quillmark
