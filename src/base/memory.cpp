#include "base/memory.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "base/fatal.h"

namespace quillmark {

void SetUpMemory() {
  // One arena for all threads: a second one would reserve 64 MiB of
  // address space at once. The threads allocate little (the records'
  // bytes are taken in blocks of a MiB), so they seldom wait for it.
  mallopt(M_ARENA_MAX, 1);
}

}  // namespace quillmark

// The program's operator new: a failed allocation ends the run through the
// fatal line instead of throwing std::bad_alloc, which nothing would catch.
// The sanitizers bring operators of their own, which are left in place.
#if !defined(__SANITIZE_ADDRESS__)

namespace {

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) quillmark::OutOfMemory();
  return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  const std::size_t a = static_cast<std::size_t>(align);
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (p == nullptr) quillmark::OutOfMemory();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms keep their promise: the sort asks for its buffer with
// them and goes on more slowly without one.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#endif
