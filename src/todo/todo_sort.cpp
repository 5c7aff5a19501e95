#include "todo/todo_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <unordered_map>

#include "base/parallel_sort.h"
#include "base/thread_policy.h"

namespace quillmark {

namespace {

// Sorts `refs` stably by the key that keyOf gives, when keys repeat: each
// record's key is looked up once, the distinct keys are sorted, and the
// records are placed in their key's range in the order they had. Linear in
// the records, where a comparison sort makes a score of comparisons per
// record, each a visit to two records in memory. Gives what a stable sort
// gives, in both directions.
template <typename KeyOf, typename KeyLess>
void GroupSort(TodoRefs& refs, KeyOf keyOf, KeyLess less, bool descending) {
  using Key = decltype(keyOf(*refs[0]));
  std::unordered_map<Key, uint32_t> groups;
  std::vector<Key> keys;
  std::vector<uint32_t> groupOf(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    auto [at, added] = groups.try_emplace(keyOf(*refs[i]), static_cast<uint32_t>(keys.size()));
    if (added) keys.push_back(at->first);
    groupOf[i] = at->second;
  }
  // Where each group begins in the sorted list.
  std::vector<uint32_t> order(keys.size());
  for (uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return descending ? less(keys[b], keys[a]) : less(keys[a], keys[b]);
  });
  std::vector<size_t> begin(keys.size(), 0);
  for (uint32_t g : groupOf) ++begin[g];
  size_t at = 0;
  for (uint32_t g : order) {
    const size_t count = begin[g];
    begin[g] = at;
    at += count;
  }
  TodoRefs sorted(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) sorted[begin[groupOf[i]]++] = refs[i];
  refs = std::move(sorted);
}

}  // namespace

namespace {

// The stable sort by time of keys of 16 bytes, for times whose packed key
// does not fit one word (see PackedSortByTime): a radix sort of the keys, a
// byte a pass, least significant first.
void WideSortByTime(TodoRefs& refs, bool descending) {
  struct Keyed {
    uint64_t seconds;  // biased, so that unsigned order is signed order
    uint32_t nanos;
    uint32_t index;
  };
  std::vector<Keyed> keyed(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    const Timestamp t = refs[i]->Timestamp();
    uint64_t seconds = static_cast<uint64_t>(t.seconds) ^ (uint64_t{1} << 63);
    uint32_t nanos = static_cast<uint32_t>(t.nanos);
    // Later first: the complement reverses the order of distinct keys and
    // keeps equal keys equal, so a stable ascending sort of it is stable.
    if (descending) seconds = ~seconds, nanos = ~nanos;
    keyed[i] = {seconds, nanos, static_cast<uint32_t>(i)};
  }
  std::vector<Keyed> other(keyed.size());
  // Byte b of the key: 0 to 3 in the nanoseconds, 4 to 11 in the seconds.
  auto byteOf = [](const Keyed& k, int b) {
    return b < 4 ? (k.nanos >> (8 * b)) & 0xFF : (k.seconds >> (8 * (b - 4))) & 0xFF;
  };
  for (int b = 0; b < 12; ++b) {
    size_t count[256] = {};
    for (const Keyed& k : keyed) ++count[byteOf(k, b)];
    if (count[byteOf(keyed[0], b)] == keyed.size()) continue;  // one value: no pass
    size_t at = 0;
    for (size_t& c : count) {
      const size_t n = c;
      c = at;
      at += n;
    }
    for (const Keyed& k : keyed) other[count[byteOf(k, b)]++] = k;
    keyed.swap(other);
  }
  other = {};
  TodoRefs sorted(refs.size());
  for (size_t i = 0; i < keyed.size(); ++i) sorted[i] = refs[keyed[i].index];
  refs = std::move(sorted);
}

// Sorts `words` stably by their bits [low, low + bits), a byte a pass,
// least significant first; a byte that every word shares takes no pass.
void SortByBits(std::vector<uint64_t>& words, int low, int bits) {
  // Every pass's counts in one read of the words.
  const int passes = (bits + 7) / 8;
  std::vector<std::array<size_t, 256>> counts(static_cast<size_t>(passes));
  for (uint64_t w : words) {
    for (int p = 0; p < passes; ++p) ++counts[p][(w >> (low + 8 * p)) & 0xFF];
  }
  std::vector<uint64_t> other(words.size());
  for (int p = 0; p < passes; ++p) {
    const int shift = low + 8 * p;
    std::array<size_t, 256>& count = counts[p];
    if (count[(words[0] >> shift) & 0xFF] == words.size()) continue;
    size_t at = 0;
    for (size_t& c : count) {
      const size_t k = c;
      c = at;
      at += k;
    }
    for (uint64_t w : words) other[count[(w >> shift) & 0xFF]++] = w;
    words.swap(other);
  }
}

// The stable sort by time in one word a record, where it fits: the time
// less the earliest, in whole seconds (or, where any record has a fraction,
// seconds and 30 bits of nanoseconds), above the record's index. Times in
// whole seconds always fit for lists of up to 2^26 records, as the years
// 0000 to 9999 span less than 2^38 seconds. Sorting the words by their key
// bits, least significant byte first, each pass stable, sorts the records
// stably: the index below decides nothing but is carried along. Half the
// memory of WideSortByTime, and half the bytes moved a pass. False, with
// `refs` unchanged, where the key does not fit.
bool PackedSortByTime(TodoRefs& refs, bool descending) {
  constexpr int kNanoBits = 30;  // 999,999,999 < 2^30
  const size_t n = refs.size();
  std::vector<uint64_t> words(n);
  int64_t earliest = INT64_MAX, latest = INT64_MIN;
  bool fractions = false;
  for (size_t i = 0; i < n; ++i) {
    const Timestamp t = refs[i]->Timestamp();
    if (t.nanos < 0 || t.nanos >= (1 << kNanoBits)) return false;
    fractions |= t.nanos != 0;
    earliest = std::min(earliest, t.seconds);
    latest = std::max(latest, t.seconds);
    words[i] = static_cast<uint64_t>(t.seconds);
  }
  const int indexBits = std::bit_width(n - 1);
  const uint64_t span = static_cast<uint64_t>(latest) - static_cast<uint64_t>(earliest);
  const int keyBits = std::bit_width(span) + (fractions ? kNanoBits : 0);
  if (indexBits + keyBits > 64) return false;
  if (fractions) {
    // The nanoseconds are read once more, only for such lists.
    for (size_t i = 0; i < n; ++i) {
      words[i] = (words[i] - static_cast<uint64_t>(earliest)) << kNanoBits |
                 static_cast<uint64_t>(refs[i]->Timestamp().nanos);
    }
  } else {
    for (uint64_t& w : words) w -= static_cast<uint64_t>(earliest);
  }
  // Later first: the complement of the key bits reverses the order of
  // distinct keys and keeps equal keys equal.
  const uint64_t mask = keyBits == 0 ? 0 : ~uint64_t{0} >> (64 - keyBits);
  const uint64_t flip = descending ? mask : 0;
  for (size_t i = 0; i < n; ++i) words[i] = ((words[i] ^ flip) << indexBits) | i;

  SortByBits(words, indexBits, keyBits);
  const uint64_t indexMask = indexBits == 0 ? 0 : ~uint64_t{0} >> (64 - indexBits);
  TodoRefs sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = refs[words[i] & indexMask];
  refs = std::move(sorted);
  return true;
}

}  // namespace

void RadixSortByTime(TodoRefs& refs, bool descending) {
  if (refs.empty()) return;
  if (!PackedSortByTime(refs, descending)) WideSortByTime(refs, descending);
}

void GroupSortByUser(TodoRefs& refs, bool descending) {
  GroupSort(
      refs, [](const Todo& t) { return t.User(); }, ByteLess, descending);
}

void GroupSortByPriority(TodoRefs& refs, bool descending) {
  GroupSort(
      refs, [](const Todo& t) { return t.Priority(); }, [](int64_t a, int64_t b) { return a < b; },
      descending);
}

namespace {

// Turns round the order of the runs of records of one file in a list in
// file order, each run keeping its own order: the stable descending order.
void ReverseRuns(TodoRefs& refs) {
  TodoRefs reversed(refs.size());
  size_t to = refs.size();
  for (size_t i = 0; i < refs.size();) {
    size_t j = i + 1;
    while (j < refs.size() && !ByFile::Before(*refs[i], *refs[j])) ++j;
    to -= j - i;
    std::copy(refs.begin() + static_cast<std::ptrdiff_t>(i),
              refs.begin() + static_cast<std::ptrdiff_t>(j),
              reversed.begin() + static_cast<std::ptrdiff_t>(to));
    i = j;
  }
  refs = std::move(reversed);
}

}  // namespace

void SortFileRuns(TodoRefs& refs, bool descending) {
  // Records that come in file order (from a search in path order, or
  // mostly from the walk) take one pass, comparing paths only where the
  // file changes; descending, the files are then turned round. The threads
  // are those the records pay for: the runs are fewer still.
  const size_t threads = ThreadsFor(refs.size());
  auto before = [](const Todo* a, const Todo* b) { return ByFile::Before(*a, *b); };
  auto after = [](const Todo* a, const Todo* b) { return ByFile::Before(*b, *a); };
  if (ParallelIsSorted(refs, before, threads)) {
    if (descending) ReverseRuns(refs);
    return;
  }
  if (descending && ParallelIsSorted(refs, after, threads)) return;
  struct Run {
    size_t begin, end;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < refs.size();) {
    size_t j = i + 1;
    while (j < refs.size() && !before(refs[i], refs[j]) && !before(refs[j], refs[i])) ++j;
    runs.push_back({i, j});
    i = j;
  }
  auto runBefore = [&refs, descending](const Run& a, const Run& b) {
    return descending ? ByFile::Before(*refs[b.begin], *refs[a.begin])
                      : ByFile::Before(*refs[a.begin], *refs[b.begin]);
  };
  if (std::is_sorted(runs.begin(), runs.end(), runBefore)) return;
  ParallelStableSort(runs, runBefore, threads);
  TodoRefs sorted;
  sorted.reserve(refs.size());
  for (const Run& run : runs) {
    sorted.insert(sorted.end(), refs.begin() + static_cast<std::ptrdiff_t>(run.begin),
                  refs.begin() + static_cast<std::ptrdiff_t>(run.end));
  }
  refs = std::move(sorted);
}

}  // namespace quillmark
