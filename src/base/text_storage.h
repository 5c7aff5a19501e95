#pragma once

// An arena for the bytes of many small texts.
//
// The records of a search hold views of their user, path and message;
// those bytes live here, in blocks of a mebibyte, instead of in three
// allocations per record. A copied text stays where it is until the
// storage is destroyed, so views into it remain valid until then, also
// after Absorb moved its blocks into another storage.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace quillmark {

class TextStorage {
 public:
  TextStorage() = default;
  TextStorage(TextStorage&&) = default;
  TextStorage& operator=(TextStorage&&) = default;
  // Copying is disabled: views into the copy would not be views into it.
  TextStorage(const TextStorage&) = delete;
  TextStorage& operator=(const TextStorage&) = delete;

  /// Copies `text` into the storage and returns a view of the copy, valid
  /// until the storage that holds its block is destroyed.
  std::string_view Add(std::string_view text);
  /// Copies `first` and, right after it, `second`, and returns a view of
  /// both copies, valid as Add's.
  std::string_view Add(std::string_view first, std::string_view second);

  /// Takes over all blocks of `other`, which is left empty. Views into
  /// `other` stay valid: they now point into this storage.
  void Absorb(TextStorage&& other);

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  // Room for `size` > 0 bytes, to be written by the caller.
  char* Room(size_t size);

  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<char, Free>> blocks;
  char* free = nullptr;  // the unused end of the last block
  size_t left = 0;
};

}  // namespace quillmark
