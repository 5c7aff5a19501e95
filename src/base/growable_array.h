#pragma once

// A growable array of plain values for the big tables of the reports.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace quillmark {

/// realloc(data, bytes); ends the process through the fatal log when memory
/// runs out.
void* GrowBlock(void* data, size_t bytes);

// A growable array of plain values that grows with realloc, which moves a
// large block by remapping its pages rather than copying them. Taking in a
// table of a million rows costs about half of what it costs with
// std::string and std::vector, whose growth copies every byte and touches
// every page again. Clearing keeps the memory.
template <typename T>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowableArray() = default;
  ~GrowableArray() { std::free(items); }
  // Copying is disabled: a table can be large, and nothing needs a copy.
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  GrowableArray(GrowableArray&& other) noexcept { Swap(other); }
  GrowableArray& operator=(GrowableArray&& other) noexcept {
    Swap(other);
    return *this;
  }

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const T* data() const { return items; }
  const T& operator[](size_t i) const { return items[i]; }
  void clear() { count = 0; }
  void push_back(const T& value) {
    if (count == capacity) Reserve(count + 1);
    items[count++] = value;
  }
  void append(const T* values, size_t n) {
    if (n == 0) return;
    if (capacity - count < n) Reserve(count + n);
    std::memcpy(items + count, values, n * sizeof(T));
    count += n;
  }

 private:
  void Reserve(size_t need) {
    capacity = need > 2 * capacity ? need : 2 * capacity;
    items = static_cast<T*>(GrowBlock(items, capacity * sizeof(T)));
  }
  void Swap(GrowableArray& other) {
    std::swap(items, other.items);
    std::swap(count, other.count);
    std::swap(capacity, other.capacity);
  }

  T* items = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};

}  // namespace quillmark
