/*
 * Resizes an array's heap block, or allocates a first one when data is null.
 */
#include "base/growable_array.h"

#include "base/fatal.h"

namespace quillmark {

void* GrowBlock(void* data, size_t bytes) {
  void* grown = std::realloc(data, bytes);
  if (grown == nullptr) OutOfMemory();
  return grown;
}

}  // namespace quillmark
