#pragma once

// Helpers that spread work over the cores this process may use. Every
// helper gives the same result on one thread as on many; the callers'
// functions must be safe to call from several threads at once on distinct
// pieces. Sorting is in base/parallel_sort.h.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "base/thread_policy.h"

namespace quillmark {

/// Splits [0, n) into `pieces` ranges of about equal size and calls
/// fn(piece, begin, end) for each, on up to `pieces` threads (the caller's
/// among them; a piece whose thread cannot be made runs on the caller's).
/// Returns when all calls have returned.
void ParallelFor(size_t n, size_t pieces,
                 const std::function<void(size_t piece, size_t begin, size_t end)>& fn);

/// Output of `n` rows in order, formatted on all cores when there are many:
/// a window of rows at a time is split into pieces, each piece formatted
/// on a thread of its own into a buffer of its own, and the pieces handed
/// to `write` in order, before the next window. Each piece holds up to
/// 4,096 rows, about half a MiB of text in a listing, so the text held
/// stays small.
///
/// room(begin, end) is at least the bytes that rows [begin, end) take;
/// format(begin, end, at) writes them at `at` and returns where they end.
/// The threads, and buffers as large as the largest piece needs, are had
/// before the first row is formatted, and nothing is allocated after: a
/// run that runs out of memory does so before `write` is first called.
void ParallelRows(size_t n, const std::function<size_t(size_t begin, size_t end)>& room,
                  const std::function<char*(size_t begin, size_t end, char* at)>& format,
                  const std::function<void(std::string_view rows)>& write);
/// The most pieces a window of ParallelRows has.
size_t RowPieces(size_t n);

}  // namespace quillmark
