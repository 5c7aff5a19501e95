#include "base/memory.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "base/fatal.h"
#include "os/os.h"

namespace quillmark {

namespace {
std::mutex keptMutex;
}  // namespace

void Keeper::Keep(Kept* k) {
  // A list through Kept::next, never freed.
  static Kept* kept = nullptr;
  std::lock_guard<std::mutex> lock(keptMutex);
  k->next = kept;
  kept = k;
}

void SetUpMemory() {
  // A memory cgroup's limit becomes one on address space, so that a run
  // that would go over it stops with the fatal line instead of being
  // killed.
  LimitAddressSpaceToMemoryLimit();

  // Each thread that allocates gets an arena of its own, which reserves
  // 64 MiB of address space at once: free where address space is not
  // limited, and it spares the threads waiting for one arena's lock (a
  // third of the time on trees of small files). Where it is limited
  // (ulimit -v, a container's setting), those reservations would make a run
  // fail or not by which threads came first: there all threads share one
  // arena, and address space tracks what the run uses. Where it is not,
  // the arenas grow in large steps: on a tree of small files the threads
  // otherwise spent a twentieth of their system time growing them, most of
  // it waiting on each other.
  if (AddressSpaceLimited()) {
    ShareOneAllocatorArena();
  } else {
    GrowArenasInLargeSteps();
  }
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

#if defined(_WIN32)
// The Windows C library has no aligned_alloc, but aligned heap calls of its
// own, whose blocks only _aligned_free takes back.
void* AlignedBlock(std::size_t align, std::size_t size) { return _aligned_malloc(size, align); }
void FreeAligned(void* p) { _aligned_free(p); }
#else
void* AlignedBlock(std::size_t align, std::size_t size) { return std::aligned_alloc(align, size); }
void FreeAligned(void* p) { std::free(p); }
#endif

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  const std::size_t a = static_cast<std::size_t>(align);
  void* p = AlignedBlock(a, (size + a - 1) / a * a);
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
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }

#endif
