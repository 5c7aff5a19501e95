#include "base/parallel.h"

#include <algorithm>
#include <cstdint>

#include "base/threads.h"
#include "os/os.h"

namespace quillmark {

int CoreCount() { return std::clamp(AvailableCores(), 1, static_cast<int>(kMaxWorkers)); }

void ParallelFor(size_t n, size_t pieces,
                 const std::function<void(size_t piece, size_t begin, size_t end)>& fn) {
  pieces = std::max<size_t>(1, std::min(pieces, n));
  if (pieces == 1) {
    fn(0, 0, n);
    return;
  }
  // A piece whose thread cannot be made runs on the caller's, after its own.
  ThreadGroup group;
  std::vector<size_t> left;
  for (size_t p = 1; p < pieces; ++p) {
    if (!group.Start([&fn, p, n, pieces] { fn(p, n * p / pieces, n * (p + 1) / pieces); })) {
      left.push_back(p);
    }
  }
  fn(0, 0, n / pieces);
  for (size_t p : left) fn(p, n * p / pieces, n * (p + 1) / pieces);
  group.JoinAll();
}

namespace {

// Rows in each piece of a window.
constexpr size_t kRowsPerPiece = 8192;

}  // namespace

size_t RowPieces(size_t n) { return n >= kParallelItems ? static_cast<size_t>(CoreCount()) : 1; }

void ParallelRows(size_t n, const std::function<void(size_t piece, size_t begin, size_t end)>& format,
                  const std::function<void(size_t piece)>& write) {
  const size_t pieces = RowPieces(n);
  const size_t window = kRowsPerPiece * pieces;
  for (size_t first = 0; first < n; first += window) {
    const size_t last = std::min(n, first + window);
    ParallelFor(last - first, pieces, [&](size_t piece, size_t begin, size_t end) {
      format(piece, first + begin, first + end);
    });
    for (size_t piece = 0; piece < pieces; ++piece) write(piece);
  }
}

}  // namespace quillmark
