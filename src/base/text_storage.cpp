#include "base/text_storage.h"

#include <cstring>

#include "base/fatal.h"

namespace quillmark {

std::string_view TextStorage::Add(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > kBlockSize / 4) {
    // A large text gets a block of its own; the current one keeps filling.
    std::unique_ptr<char, Free> own(static_cast<char*>(std::malloc(text.size())));
    if (!own) OutOfMemory();
    std::memcpy(own.get(), text.data(), text.size());
    std::string_view copy(own.get(), text.size());
    blocks.push_back(std::move(own));
    return copy;
  }
  if (text.size() > left) {
    // Not zeroed: every byte handed out is written first. Small pages: each
    // thread fills a block of its own, and a huge page for each would add
    // megabytes to a small run.
    char* block = static_cast<char*>(std::malloc(kBlockSize));
    if (block == nullptr) OutOfMemory();
    blocks.emplace_back(block);
    free = blocks.back().get();
    left = kBlockSize;
  }
  std::memcpy(free, text.data(), text.size());
  std::string_view copy(free, text.size());
  free += text.size();
  left -= text.size();
  return copy;
}

void TextStorage::Absorb(TextStorage&& other) {
  for (auto& block : other.blocks) blocks.push_back(std::move(block));
  other.blocks.clear();
  other.free = nullptr;
  other.left = 0;
}

}  // namespace quillmark
