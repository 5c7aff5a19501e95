#include "todo/match.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "os/os.h"

namespace quillmark {

namespace {

constexpr std::string_view kPattern =
    R"(TODO\((?P<user>[a-z].+)\)(?P<msg>.+)(?P<timestamp>\d\d\d\d\D?\d\d\D?\d\d\D?\d\d\D?\d\d\D?(\d\d\.?(\d*))?(\d\d(:\d\d)?)?).(?P<priority>\d))";

// Takes `text` from pattern[*at] on, as it is written.
constexpr bool TakeSyntax(std::string_view pattern, size_t* at, std::string_view text) {
  if (pattern.substr(*at, text.size()) != text) return false;
  *at += text.size();
  return true;
}

// Takes the literal `text` from pattern[*at] on, written in RE2 syntax:
// each character that RE2 reads as an operator after a backslash.
constexpr bool TakeLiteral(std::string_view pattern, size_t* at, std::string_view text) {
  constexpr std::string_view kOperators = R"(\^$.|?*+()[]{})";
  for (char c : text) {
    if (kOperators.find(c) != std::string_view::npos && !TakeSyntax(pattern, at, "\\")) {
      return false;
    }
    if (!TakeSyntax(pattern, at, std::string_view(&c, 1))) return false;
  }
  return true;
}

// The pattern opens with the bytes and groups that the constants of
// match.h stand for: the marker, the user group of at least two
// characters, the byte that closes it, and a message of at least one.
constexpr bool OpensAsTheConstantsSay() {
  size_t at = 0;
  return TakeLiteral(kPattern, &at, kTodoMarker) &&
         TakeSyntax(kPattern, &at, "(?P<user>[a-z].+)") && kMinUserBytes == 2 &&
         TakeLiteral(kPattern, &at, std::string_view(&kUserEnd, 1)) &&
         TakeSyntax(kPattern, &at, "(?P<msg>.+)") && kMinMessageBytes == 1;
}
static_assert(OpensAsTheConstantsSay(),
              "kTodoMarker, kUserEnd, kMinUserBytes and kMinMessageBytes must follow kPattern");

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The part of the pattern from the timestamp group on:
//   \d\d\d\d \D?\d\d \D?\d\d \D?\d\d \D?\d\d \D? (\d\d\.?(\d*))? (\d\d(:\d\d)?)? . \d
// tried at one position with the priorities of a backtracking matcher (every
// "?" and "*" first takes as much as it can). Each alternative below is tried
// in that order, so the first success is the leftmost-first one.
class Tail {
 public:
  explicit Tail(std::string_view line)
      : s(reinterpret_cast<const unsigned char*>(line.data())), n(line.size()), line(line) {}

  const unsigned char* Bytes() const { return s; }
  size_t Size() const { return n; }

  // Tries the tail at q; on success sets the end of the timestamp group and
  // the offset of the priority digit.
  bool At(size_t q, size_t* timestampEnd, size_t* priorityAt) const {
    if (!Digits(q, 4)) return false;
    size_t pos = q + 4;
    // Between the fields, "\D?" followed by "\d\d": a non-digit character
    // must be taken (leaving it, the digits cannot match), a digit or the
    // end of the line must be left.
    for (int field = 0; field < 4; ++field) {
      if (pos < n && !IsDigit(s[pos])) pos += CharLen(pos);
      if (!Digits(pos, 2)) return false;
      pos += 2;
    }
    // The fifth "\D?" is followed by optional groups, so both ways count.
    if (pos < n && !IsDigit(s[pos]) && AfterMinute(pos + CharLen(pos), timestampEnd, priorityAt)) {
      return true;
    }
    return AfterMinute(pos, timestampEnd, priorityAt);
  }

 private:
  // (\d\d\.?(\d*))? (\d\d(:\d\d)?)? . \d  from u.
  bool AfterMinute(size_t u, size_t* timestampEnd, size_t* priorityAt) const {
    if (Digits(u, 2)) {
      size_t v = u + 2;
      if (v < n && s[v] == '.' && Fraction(v + 1, timestampEnd, priorityAt)) return true;
      if (Fraction(v, timestampEnd, priorityAt)) return true;
    }
    return LastGroup(u, timestampEnd, priorityAt);
  }

  // (\d*) (\d\d(:\d\d)?)? . \d  from w: the digits are taken greedily.
  bool Fraction(size_t w, size_t* timestampEnd, size_t* priorityAt) const {
    size_t run = 0;
    while (w + run < n && IsDigit(s[w + run])) ++run;
    for (size_t k = run + 1; k-- > 0;) {
      if (LastGroup(w + k, timestampEnd, priorityAt)) return true;
    }
    return false;
  }

  // (\d\d(:\d\d)?)? . \d  from x.
  bool LastGroup(size_t x, size_t* timestampEnd, size_t* priorityAt) const {
    if (Digits(x, 2)) {
      size_t y = x + 2;
      if (y < n && s[y] == ':' && Digits(y + 1, 2) && Priority(y + 3, timestampEnd, priorityAt)) {
        return true;
      }
      if (Priority(y, timestampEnd, priorityAt)) return true;
    }
    return Priority(x, timestampEnd, priorityAt);
  }

  // The timestamp group ends at z; then any one character and a digit.
  bool Priority(size_t z, size_t* timestampEnd, size_t* priorityAt) const {
    if (z >= n) return false;
    size_t d = z + CharLen(z);
    if (d >= n || !IsDigit(s[d])) return false;
    *timestampEnd = z;
    *priorityAt = d;
    return true;
  }

  bool Digits(size_t at, size_t count) const {
    if (at + count > n) return false;
    for (size_t i = 0; i < count; ++i) {
      if (!IsDigit(s[at + i])) return false;
    }
    return true;
  }

  size_t CharLen(size_t at) const { return s[at] < 0x80 ? 1 : Utf8CharLength(line.substr(at)); }

  const unsigned char* s;
  size_t n;
  std::string_view line;
};

inline bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }

// The bytes a window of RightmostTail takes: the bits of its digits and of
// the three bytes after it fit in one word.
constexpr size_t kDigitWindow = 48;

// Bit i set where p[i] is a digit, for the `len` <= kDigitWindow bytes at p.
uint64_t DigitBits(const unsigned char* p, size_t len) {
  uint64_t bits = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
  for (; i + 16 <= len; i += 16) {
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero);
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(v, nine), v);
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(digit))) << i;
  }
#endif
  for (; i < len; ++i) bits |= static_cast<uint64_t>(IsDigit(p[i])) << i;
  return bits;
}

// The rightmost position from `lowest` on where the tail matches, with the
// ends the tail sets; false where there is none. The tail begins with four
// digits, so it is tried only where they are: the line is read from its
// end in windows, each a word of digit bits, without a branch a byte.
bool RightmostTail(const Tail& tail, size_t lowest, size_t* q, size_t* timestampEnd,
                   size_t* priorityAt) {
  const unsigned char* s = tail.Bytes();
  uint64_t after = 0;  // the digit bits of the three bytes after the window
  for (size_t end = tail.Size(); end > lowest;) {
    // A window takes the bytes before `lowest` too where the line has
    // them, so that it is read in whole vectors; they are not tried.
    const size_t len = std::min(kDigitWindow, end), from = end - len;
    const uint64_t digits = DigitBits(s + from, len) | after << len;
    uint64_t starts = digits & digits >> 1 & digits >> 2 & digits >> 3;
    starts &= (uint64_t{1} << len) - 1;
    if (from < lowest) starts &= ~uint64_t{0} << (lowest - from);
    while (starts != 0) {
      const size_t bit = 63 - static_cast<size_t>(__builtin_clzll(starts));
      if (tail.At(from + bit, timestampEnd, priorityAt)) {
        *q = from + bit;
        return true;
      }
      starts &= ~(uint64_t{1} << bit);
    }
    after = digits & 7;
    end = from;
  }
  return false;
}

}  // namespace

const char* const kTodoPattern = kPattern.data();

bool MatchLine(std::string_view line, LineMatch* m) {
  const auto* s = reinterpret_cast<const unsigned char*>(line.data());
  const size_t n = line.size();

  // The first marker followed by a lower-case letter: no match can start
  // before it. The scanners hand on lines from their first marker, so it
  // is looked for at the start before it is searched for.
  size_t first = std::string_view::npos;
  if (line.starts_with(kTodoMarker) && kUserOffset < n && IsLower(s[kUserOffset])) {
    first = 0;
  } else {
    for (size_t at = line.find(kTodoMarker); at != std::string_view::npos;
         at = line.find(kTodoMarker, at + 1)) {
      if (at + kUserOffset < n && IsLower(s[at + kUserOffset])) {
        first = at;
        break;
      }
    }
  }
  if (first == std::string_view::npos) return false;

  // The greedy message makes the timestamp start at the rightmost position
  // where the tail matches. The smallest possible such position lies after
  // the marker, the shortest user, its closing byte and the shortest
  // message.
  size_t q, timestampEnd = 0, priorityAt = 0;
  if (!RightmostTail(Tail(line), first + kTimestampFrom, &q, &timestampEnd, &priorityAt)) {
    return false;
  }

  // The greedy user runs to the last closing byte that leaves the shortest
  // message before the timestamp. It is searched for in [from, to).
  const size_t from = first + kUserEndFrom;
  const size_t to = q - kMinMessageBytes;
  if (to <= from) return false;
  const char* begin = reinterpret_cast<const char*>(s);
  const char* last = FindLastByte(begin + from, kUserEnd, to - from);
  if (last == nullptr) return false;
  const size_t paren = static_cast<size_t>(last - begin);

  // No match starts before `first`, and a later start would need a closing
  // byte further right still, so the match starts at `first`.
  m->userBegin = first + kUserOffset;
  m->userEnd = paren;
  m->msgBegin = paren + 1;
  m->msgEnd = q;
  m->timestampBegin = q;
  m->timestampEnd = timestampEnd;
  m->priorityAt = priorityAt;
  return true;
}

}  // namespace quillmark
