// The literal search for the marker of an annotation ("TODO("), on which
// every byte of the tree passes.

#include "search/find_todo.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "base/word_bits.h"
#include "todo/match.h"

namespace quillmark {

// Every byte of the tree passes through here, so it compares many positions
// at a time: a position is a candidate when it holds the marker's first
// anchor ("T") and the byte kMarkerAnchorDistance further on its second
// ("("), which is rare in ordinary text; candidates are then checked
// whole. Where the processor has AVX2 that is 64 positions a step, else 16
// with SSE2; elsewhere 32 in four 64-bit words.
namespace {

constexpr size_t kMarkerSize = kTodoMarker.size();

// Each step finds its candidates with two loads, one at its positions and
// one kMarkerAnchorDistance further on, and runs only while a whole marker
// fits at its last position; a candidate is then compared between its
// anchors only. Both hold while the anchors are the marker's first and last
// bytes.
static_assert(kMarkerSize >= 2 && kMarkerAnchorDistance == kMarkerSize - 1 &&
                  kMarkerFirstAnchor == kTodoMarker.front() &&
                  kMarkerSecondAnchor == kTodoMarker.back(),
              "the search takes the marker's first and last bytes as its anchors");

// The first candidate in [at, at + step) that is the marker, given the mask
// of candidates, or null.
inline const char* CheckCandidates(const char* at, uint64_t mask) {
  while (mask != 0) {
    const char* candidate = at + __builtin_ctzll(mask);
    if (std::memcmp(candidate + 1, kTodoMarker.data() + 1, kMarkerAnchorDistance - 1) == 0) {
      return candidate;
    }
    mask &= mask - 1;
  }
  return nullptr;
}

// Searches [at, last] one byte at a time.
const char* FindTodoTail(const char* at, const char* last) {
  for (; at <= last; ++at) {
    if (at[0] == kMarkerFirstAnchor && std::memcmp(at, kTodoMarker.data(), kMarkerSize) == 0) {
      return at;
    }
  }
  return nullptr;
}

// The eight positions at q in a word: a byte of x is zero where the
// position holds the first anchor and the one kMarkerAnchorDistance further
// on the second. WordHasZero sets the high bit of such bytes, and maybe of
// a byte above one (see base/word_bits.h): enough to tell a word without a
// candidate, whatever the byte order.
inline uint64_t Candidates8(const char* q) {
  const uint64_t x = (LoadWord(q) ^ WordOfByte(kMarkerFirstAnchor)) |
                     (LoadWord(q + kMarkerAnchorDistance) ^ WordOfByte(kMarkerSecondAnchor));
  return WordHasZero(x);
}

#if defined(__x86_64__)
// The candidates among the 32 positions at q, as set bytes.
__attribute__((target("avx2"), always_inline)) inline __m256i Candidates32(const char* q) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + kMarkerAnchorDistance));
  return _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8(kMarkerFirstAnchor)),
                          _mm256_cmpeq_epi8(e, _mm256_set1_epi8(kMarkerSecondAnchor)));
}

__attribute__((target("avx2"))) const char* FindTodoAvx2(const char* p, size_t n) {
  const char* const last = p + n - kMarkerSize;  // the last position a match can start
  const char* at = p;
  for (; at + 64 <= last + 1; at += 64) {
    __m256i lo = Candidates32(at);
    __m256i hi = Candidates32(at + 32);
    if (_mm256_testz_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo, hi))) continue;
    uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
                    static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
    if (const char* found = CheckCandidates(at, mask)) return found;
  }
  for (; at + 32 <= last + 1; at += 32) {
    uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(Candidates32(at)));
    if (const char* found = CheckCandidates(at, mask)) return found;
  }
  return FindTodoTail(at, last);
}

// Asked once, before main; the processor's features are read first.
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

const char* FindTodo(const char* p, size_t n) {
#if defined(__x86_64__)
  if (kHaveAvx2 && n >= kMarkerSize) return FindTodoAvx2(p, n);
#endif
  return FindTodoNarrow(p, n);
}

const char* FindTodoWords(const char* p, size_t n) {
  if (n < kMarkerSize) return nullptr;
  const char* const last = p + n - kMarkerSize;
  const char* at = p;
  // The words are only a filter: the positions of one that may hold a
  // candidate are then checked one byte at a time, so nothing depends on
  // which byte of the word is which.
  for (; at + 32 <= last + 1; at += 32) {
    if ((Candidates8(at) | Candidates8(at + 8) | Candidates8(at + 16) | Candidates8(at + 24)) ==
        0) {
      continue;
    }
    if (const char* found = FindTodoTail(at, at + 31)) return found;
  }
  return FindTodoTail(at, last);
}

const char* FindTodoNarrow(const char* p, size_t n) {
#if !defined(__SSE2__)
  return FindTodoWords(p, n);
#else
  if (n < kMarkerSize) return nullptr;
  const char* const last = p + n - kMarkerSize;
  const char* at = p;
  const __m128i first = _mm_set1_epi8(kMarkerFirstAnchor);
  const __m128i second = _mm_set1_epi8(kMarkerSecondAnchor);
  for (; at + 16 <= last + 1; at += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kMarkerAnchorDistance));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(e, second))));
    if (const char* found = CheckCandidates(at, mask)) return found;
  }
  return FindTodoTail(at, last);
#endif
}

}  // namespace quillmark
