#pragma once

// Sorting and the "already in order" check of big lists, on all cores.
// Templates, so that the comparison is inlined into the loops.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/parallel.h"
#include "base/thread_policy.h"

namespace quillmark {

/// std::is_sorted(v, less), with the check of a long vector spread over up
/// to `threads` threads.
template <typename T, typename Alloc, typename Less>
bool ParallelIsSorted(const std::vector<T, Alloc>& v, Less less, size_t threads) {
  // A piece of kParallelItems pairs pays for its thread (thread_policy.h):
  // one comparison a pair, with no more than the pair to read.
  const size_t pieces = ThreadsFor(v.size(), kParallelItems, threads);
  if (pieces == 1) return std::is_sorted(v.begin(), v.end(), less);
  std::vector<char> sorted(pieces, 1);
  // Each piece checks its pairs (i - 1, i), so the pairs across the bounds
  // between pieces are checked too.
  ParallelFor(v.size() - 1, pieces, [&](size_t piece, size_t begin, size_t end) {
    for (size_t i = begin + 1; i <= end; ++i) {
      if (less(v[i], v[i - 1])) {
        sorted[piece] = 0;
        return;
      }
    }
  });
  return std::all_of(sorted.begin(), sorted.end(), [](char c) { return c != 0; });
}

/// Sorts `v` by `less` like std::stable_sort, on up to `threads` threads:
/// pieces are sorted on their own, then merged pairwise, the left piece
/// first among equal elements, which keeps the sort stable.
template <typename T, typename Less>
void ParallelStableSort(std::vector<T>& v, Less less, size_t threads) {
  // A piece is sorted on a thread of its own and then copied through every
  // round of merging, which one stable sort of the whole does not do: it is
  // held to twice the kParallelItems that pay for a thread on their own.
  constexpr size_t kMinPiece = 2 * kParallelItems;
  const size_t pieces = ThreadsFor(v.size(), kMinPiece, threads);
  if (pieces <= 1) {
    std::stable_sort(v.begin(), v.end(), less);
    return;
  }
  std::vector<size_t> bounds(pieces + 1);
  for (size_t i = 0; i <= pieces; ++i) bounds[i] = v.size() * i / pieces;
  ParallelFor(pieces, pieces, [&](size_t, size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
      std::stable_sort(v.begin() + static_cast<std::ptrdiff_t>(bounds[p]),
                       v.begin() + static_cast<std::ptrdiff_t>(bounds[p + 1]), less);
    }
  });
  std::vector<T> other(v.size());
  std::vector<T>* from = &v;
  std::vector<T>* to = &other;
  while (bounds.size() > 2) {
    std::vector<size_t> merged;
    size_t pairs = (bounds.size() - 1) / 2;
    ParallelFor(pairs + (bounds.size() - 1) % 2, pairs + (bounds.size() - 1) % 2,
                [&](size_t, size_t begin, size_t end) {
                  for (size_t k = begin; k < end; ++k) {
                    auto at = [&](std::vector<T>* w, size_t i) {
                      return w->begin() + static_cast<std::ptrdiff_t>(bounds[i]);
                    };
                    size_t left = 2 * k;
                    if (left + 2 < bounds.size()) {
                      std::merge(at(from, left), at(from, left + 1), at(from, left + 1),
                                 at(from, left + 2), at(to, left), less);
                    } else {
                      std::copy(at(from, left), at(from, left + 1), at(to, left));
                    }
                  }
                });
    for (size_t i = 0; i < bounds.size(); i += 2) merged.push_back(bounds[i]);
    if (merged.back() != bounds.back()) merged.push_back(bounds.back());
    bounds = std::move(merged);
    std::swap(from, to);
  }
  if (from != &v) v.swap(*from);
}

}  // namespace quillmark
