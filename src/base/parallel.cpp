#include "base/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/thread_policy.h"
#include "base/threads.h"

namespace quillmark {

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

// Rows in each piece of a window: up to kRowsPerPiece, but a list that
// would fill only a few windows gets smaller pieces, at least
// kFewestRowsPerPiece, so that the buffers of a window do not hold most of
// it.
//
// kRowsPerPiece: at 8,192 rows a piece the buffers took 18 MiB on the tree
// of small files, half of them for no speed; at 4,096 the peak memory of
// parse by-file there fell from 139.0 to 130.4 MiB at the same speed, and
// at 2,048 to 125.7 MiB but with 3.5% more time.
constexpr size_t kRowsPerPiece = 4096;
// kFewestRowsPerPiece and kWindowsWanted: the kernel tree's 50,000 rows
// made one window, whose buffers held the whole listing; in about eight
// windows of pieces down to 1,024 rows its peak memory fell from 24.0 to
// 19.6 MiB at the same speed.
constexpr size_t kFewestRowsPerPiece = 1024;
constexpr size_t kWindowsWanted = 8;

// Lets the threads that format the pieces of a window start on it, and
// the caller wait until they are done. A thread goes through the windows
// in order and waits at each until it is opened.
class WindowGate {
 public:
  void Open(size_t window) {
    std::lock_guard<std::mutex> lock(mutex);
    opened = window + 1;
    openedChanged.notify_all();
  }
  void WaitOpen(size_t window) {
    std::unique_lock<std::mutex> lock(mutex);
    openedChanged.wait(lock, [&] { return opened > window; });
  }
  void Done() {
    std::lock_guard<std::mutex> lock(mutex);
    ++done;
    doneChanged.notify_one();
  }
  // Waits until Done has been called `count` times in all.
  void WaitDone(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    doneChanged.wait(lock, [&] { return done >= count; });
  }

 private:
  std::mutex mutex;
  std::condition_variable openedChanged, doneChanged;
  size_t opened = 0;
  size_t done = 0;
};

}  // namespace

// A listing of kParallelItems rows or more is formatted on every core the
// process may use: the pieces' threads are made once for the whole
// listing, and each piece holds at least kFewestRowsPerPiece rows of a
// full window. Fewer rows stay on the caller's thread, where starting
// threads would cost more than formatting the rows (thread_policy.h).
size_t RowPieces(size_t n) { return AllThreadsFor(n, static_cast<size_t>(CoreCount())); }

void ParallelRows(size_t n, const std::function<size_t(size_t begin, size_t end)>& room,
                  const std::function<char*(size_t begin, size_t end, char* at)>& format,
                  const std::function<void(std::string_view rows)>& write) {
  const size_t pieces = RowPieces(n);
  const size_t rowsPerPiece =
      std::clamp(n / (pieces * kWindowsWanted), kFewestRowsPerPiece, kRowsPerPiece);
  const size_t window = rowsPerPiece * pieces;
  const size_t windows = (n + window - 1) / window;
  auto rowsOf = [&](size_t w, size_t piece, size_t* begin, size_t* end) {
    const size_t first = w * window;
    const size_t count = std::min(n, first + window) - first;
    *begin = first + count * piece / pieces;
    *end = first + count * (piece + 1) / pieces;
  };

  // The room of the largest piece of any window, found before any output,
  // so that the buffers had now serve every window.
  std::vector<size_t> largest(pieces, 0);
  ParallelFor(windows * pieces, pieces, [&](size_t part, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      size_t begin, end;
      rowsOf(k / pieces, k % pieces, &begin, &end);
      largest[part] = std::max(largest[part], room(begin, end));
    }
  });
  const size_t bufferSize = *std::max_element(largest.begin(), largest.end());
  std::vector<std::unique_ptr<char[]>> buffers(pieces);
  for (auto& buffer : buffers) buffer.reset(new char[bufferSize]);
  std::vector<char*> ends(pieces);
  auto formatPiece = [&](size_t w, size_t piece) {
    size_t begin, end;
    rowsOf(w, piece, &begin, &end);
    ends[piece] = format(begin, end, buffers[piece].get());
  };

  // Piece p of every window is formatted by thread p, made once; the
  // caller's thread formats piece 0 and those whose thread could not be
  // made.
  WindowGate gate;
  ThreadGroup group;
  std::vector<size_t> ownPieces = {0};
  for (size_t piece = 1; piece < pieces; ++piece) {
    const bool started = group.Start([&, piece] {
      for (size_t w = 0; w < windows; ++w) {
        gate.WaitOpen(w);
        formatPiece(w, piece);
        gate.Done();
      }
    });
    if (!started) ownPieces.push_back(piece);
  }
  const size_t threads = pieces - ownPieces.size();
  for (size_t w = 0; w < windows; ++w) {
    gate.Open(w);
    for (size_t piece : ownPieces) formatPiece(w, piece);
    gate.WaitDone(threads * (w + 1));
    for (size_t piece = 0; piece < pieces; ++piece) {
      write(std::string_view(buffers[piece].get(),
                             static_cast<size_t>(ends[piece] - buffers[piece].get())));
    }
  }
  group.JoinAll();
}

}  // namespace quillmark
