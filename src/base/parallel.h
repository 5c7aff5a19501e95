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
/// the rows are cut into chunks of RowsPerChunk(n), which the threads
/// claim in order and format each into a slot of a ring of buffers, while
/// the caller's thread hands the chunks to `write` in order as they are
/// done (and formats the next itself while the one due is not). A thread
/// waits only when the ring is full, and the chunks the ring holds, about
/// 30,000 rows of a big listing on 15 threads, keep the text held small.
///
/// chunkRoom is at least the bytes that any chunk takes (MostChunkRoom);
/// format(begin, end, at) writes rows [begin, end) at `at` and returns
/// where they end. The threads, and the buffers, are had before the first
/// row is formatted, and nothing is allocated after: a run that runs out
/// of memory does so before `write` is first called.
void ParallelRows(size_t n, size_t chunkRoom,
                  const std::function<char*(size_t begin, size_t end, char* at)>& format,
                  const std::function<void(std::string_view rows)>& write);
/// The rows of each chunk of ParallelRows (the last may have fewer).
size_t RowsPerChunk(size_t n);
/// The most of room(begin, end) over the chunks of ParallelRows, for
/// callers that do not find it as they read the rows anyway; on all cores
/// when there are many rows.
size_t MostChunkRoom(size_t n, const std::function<size_t(size_t begin, size_t end)>& room);
/// The threads that ParallelRows formats on, and that those who read the
/// rows before it use too.
size_t RowPieces(size_t n);

}  // namespace quillmark
