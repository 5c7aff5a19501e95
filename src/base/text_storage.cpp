#include "base/text_storage.h"

#include <cstring>

#include "base/fatal.h"

namespace quillmark {

char* TextStorage::Room(size_t size) {
  if (size > kBlockSize / 4) {
    // A large text gets a block of its own; the current one keeps filling.
    std::unique_ptr<char, Free> own(static_cast<char*>(std::malloc(size)));
    if (!own) OutOfMemory();
    blocks.push_back(std::move(own));
    return blocks.back().get();
  }
  if (size > left) {
    // Not zeroed: every byte handed out is written first. Small pages: each
    // thread fills a block of its own, and a huge page for each would add
    // megabytes to a small run.
    char* block = static_cast<char*>(std::malloc(kBlockSize));
    if (block == nullptr) OutOfMemory();
    blocks.emplace_back(block);
    free = blocks.back().get();
    left = kBlockSize;
  }
  char* room = free;
  free += size;
  left -= size;
  return room;
}

std::string_view TextStorage::Add(std::string_view text) {
  if (text.empty()) return {};
  char* copy = Room(text.size());
  std::memcpy(copy, text.data(), text.size());
  return {copy, text.size()};
}

std::string_view TextStorage::Add(std::string_view first, std::string_view second) {
  const size_t size = first.size() + second.size();
  if (size == 0) return {};
  char* copy = Room(size);
  if (!first.empty()) std::memcpy(copy, first.data(), first.size());
  if (!second.empty()) std::memcpy(copy + first.size(), second.data(), second.size());
  return {copy, size};
}

void TextStorage::Absorb(TextStorage&& other) {
  for (auto& block : other.blocks) blocks.push_back(std::move(block));
  other.blocks.clear();
  other.free = nullptr;
  other.left = 0;
}

}  // namespace quillmark
