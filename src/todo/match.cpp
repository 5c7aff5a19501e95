#include "todo/match.h"

#include <cstring>

#include "base/utf8.h"
#include "os/os.h"

namespace quillmark {

const char* const kTodoPattern =
    R"(TODO\((?P<user>[a-z].+)\)(?P<msg>.+)(?P<timestamp>\d\d\d\d\D?\d\d\D?\d\d\D?\d\d\D?\d\d\D?(\d\d\.?(\d*))?(\d\d(:\d\d)?)?).(?P<priority>\d))";

namespace {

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

  size_t CharLen(size_t at) const {
    return s[at] < 0x80 ? 1 : utf8::CharLength(line.substr(at));
  }

  const unsigned char* s;
  size_t n;
  std::string_view line;
};

inline bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

bool MatchLine(std::string_view line, LineMatch* m) {
  const auto* s = reinterpret_cast<const unsigned char*>(line.data());
  const size_t n = line.size();

  // The first "TODO(" followed by a lower-case letter: no match can start
  // before it.
  size_t first = std::string_view::npos;
  for (size_t at = line.find(kTodoMarker); at != std::string_view::npos;
       at = line.find(kTodoMarker, at + 1)) {
    if (at + 5 < n && IsLower(s[at + 5])) {
      first = at;
      break;
    }
  }
  if (first == std::string_view::npos) return false;

  // The greedy message makes the timestamp start at the rightmost position
  // where the tail matches. The smallest possible such position lies after
  // "TODO(", two user characters, ")" and one message character.
  Tail tail(line);
  size_t q = n;
  size_t timestampEnd = 0, priorityAt = 0;
  bool found = false;
  while (q-- > first + 9) {
    if (IsDigit(s[q]) && tail.At(q, &timestampEnd, &priorityAt)) {
      found = true;
      break;
    }
  }
  if (!found) return false;

  // The greedy user runs to the last ")" that leaves at least one message
  // character before the timestamp.
  // It is searched for in [first + 7, q - 1).
  if (q - 1 <= first + 7) return false;
  const char* begin = reinterpret_cast<const char*>(s);
  const char* last = FindLastByte(begin + first + 7, ')', q - 1 - (first + 7));
  if (last == nullptr) return false;
  const size_t paren = static_cast<size_t>(last - begin);

  // No match starts before `first`, and a later start would need a ")"
  // further right still, so the match starts at `first`.
  m->userBegin = first + 5;
  m->userEnd = paren;
  m->msgBegin = paren + 1;
  m->msgEnd = q;
  m->timestampBegin = q;
  m->timestampEnd = timestampEnd;
  m->priorityAt = priorityAt;
  return true;
}

}  // namespace quillmark
