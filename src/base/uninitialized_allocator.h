#pragma once

// An allocator for vectors whose new elements are written right after the
// vector is sized.

#include <memory>
#include <new>
#include <utility>

namespace quillmark {

/// As std::allocator, but an element made without a value is left unset,
/// as `new T` leaves it: resize() then costs no pass over the memory, whose
/// pages are first touched where the elements are written, which may be on
/// all threads.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace quillmark
