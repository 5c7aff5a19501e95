#pragma once

// Eight bytes at a time: the bit tricks that tell, in one 64-bit word,
// whether any of its bytes is a given value or below one ("Bit Twiddling
// Hacks", haszero and hasless). Each result has the high bit set in the
// bytes that match, and may have it set in a byte above a matching one
// too, into which the subtraction borrows: good to tell a word with no
// match at all, whatever the byte order, not to say which byte matched.

#include <cstdint>
#include <cstring>

namespace quillmark {

/// 0x01 in every byte, and 0x80 in every byte.
inline constexpr uint64_t kByteOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kByteHighs = 0x8080808080808080ULL;

/// `c` in each of the eight bytes.
constexpr uint64_t WordOfByte(unsigned char c) { return kByteOnes * c; }

/// The eight bytes at `p`, as they lie in memory.
inline uint64_t LoadWord(const void* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

/// Nonzero when a byte of `x` is zero.
constexpr uint64_t WordHasZero(uint64_t x) { return (x - kByteOnes) & ~x & kByteHighs; }

/// Nonzero when a byte of `x` equals `c`.
constexpr uint64_t WordHasByte(uint64_t x, unsigned char c) { return WordHasZero(x ^ (kByteOnes * c)); }

/// Nonzero when a byte of `x` is below `n` (n at most 128).
constexpr uint64_t WordHasLess(uint64_t x, unsigned char n) { return (x - kByteOnes * n) & ~x & kByteHighs; }

/// Nonzero when a byte of `x` is below `n` (n at most 128) or from 0x80 on.
constexpr uint64_t WordHasLessOrHigh(uint64_t x, unsigned char n) {
  return (((x - kByteOnes * n) & ~x) | x) & kByteHighs;
}

}  // namespace quillmark
