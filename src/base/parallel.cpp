#include "base/parallel.h"

#include <algorithm>
#include <atomic>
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
  // The pieces go to the parked workers (base/threads.h), which cost far
  // less to wake than new threads cost to make.
  RunOnWorkers(pieces, [&fn, n, pieces](size_t p) { fn(p, n * p / pieces, n * (p + 1) / pieces); });
}

namespace {

// Rows in each chunk: up to kMostChunkRows, but a list that would fill the
// ring only a few times gets smaller chunks, at least kFewestChunkRows, so
// that the ring does not hold most of it; kSlotsPerThread chunks a thread
// in the ring.
//
// Two slots a thread let a thread go on with its next chunk while its last
// waits to be written. On the tree of small files, parse by-file with
// chunks of 1,024 rows (2,048 a thread in the ring, where the windows of
// all threads waiting for each window to be written held 4,096) took 3%
// less time than with those windows and 4 MiB less peak memory; chunks of
// 2,048 gained no more speed and held 4 MiB more of by-user's listing,
// whose chunks differ more in size. kFewestChunkRows and kFillsWanted: the
// kernel tree's 50,000 rows fill the ring about three times.
constexpr size_t kMostChunkRows = 1024;
constexpr size_t kFewestChunkRows = 512;
constexpr size_t kFillsWanted = 8;
constexpr size_t kSlotsPerThread = 2;

// A pause in a loop that waits for another thread's store.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Pauses that a formatter spins for a slot before it sleeps, a few tens of
// microseconds on x86-64 (less where the pause is shorter): the writer frees a slot every few
// microseconds, and waking a thread that sleeps cost it more than that, so that the writer, busy
// waking the formatters, held them all back.
constexpr int kSpins = 2000;

// The rows [begin, end) of chunk c of n rows in chunks of `rows`.
void ChunkRows(size_t n, size_t rows, size_t c, size_t* begin, size_t* end) {
  *begin = c * rows;
  *end = std::min(n, *begin + rows);
}

}  // namespace

// A listing of kParallelItems rows or more is formatted on every core the
// process may use: the threads are woken once for the whole listing.
// Fewer rows stay on the caller's thread, where waking threads would cost
// more than formatting the rows (thread_policy.h). Where the address space
// is limited, the rows are formatted on the caller's thread alone: the
// ring holds two chunks a thread, and a run that fits on one core must fit
// on every number of cores.
size_t RowPieces(size_t n) {
  static const bool limited = AddressSpaceLimited();
  return limited ? 1 : AllThreadsFor(n, static_cast<size_t>(CoreCount()));
}

size_t RowsPerChunk(size_t n) {
  const size_t slots = kSlotsPerThread * RowPieces(n);
  return std::clamp(n / (slots * kFillsWanted), kFewestChunkRows, kMostChunkRows);
}

size_t MostChunkRoom(size_t n, const std::function<size_t(size_t begin, size_t end)>& room) {
  const size_t rows = RowsPerChunk(n);
  const size_t chunks = (n + rows - 1) / rows;
  const size_t pieces = RowPieces(n);
  std::vector<size_t> largest(pieces, 0);
  ParallelFor(chunks, pieces, [&](size_t piece, size_t from, size_t to) {
    for (size_t c = from; c < to; ++c) {
      size_t begin, end;
      ChunkRows(n, rows, c, &begin, &end);
      largest[piece] = std::max(largest[piece], room(begin, end));
    }
  });
  return *std::max_element(largest.begin(), largest.end());
}

namespace {

// The slots of ParallelRows' ring. Slot s holds chunks s, s + slots, ...
// in turn: its `turn` is 2c while chunk c may be formatted into it, 2c + 1
// once its rows are in and end at `end`, until written. A side that finds
// the slot it wants not yet at its turn spins a while, then sleeps on the
// ring's condition variable (not the atomic's own wait, which MinGW's C++
// library implements with lost wake-ups).
class Ring {
 public:
  struct Slot {
    std::atomic<uint32_t> turn;
    char* end = nullptr;
  };

  explicit Ring(size_t slots) : slot(new Slot[slots]) {
    for (size_t s = 0; s < slots; ++s) slot[s].turn.store(static_cast<uint32_t>(2 * s));
  }

  Slot& operator[](size_t s) { return slot[s]; }

  // Returns once `s` is at `turn`.
  void Wait(Slot& s, uint32_t turn) {
    for (int spin = 0; spin < kSpins; ++spin) {
      if (s.turn.load(std::memory_order_acquire) == turn) return;
      Relax();
    }
    std::unique_lock<std::mutex> lock(mutex);
    sleeping.fetch_add(1);
    turned.wait(lock, [&] { return s.turn.load(std::memory_order_seq_cst) == turn; });
    sleeping.fetch_sub(1);
  }

  // Moves `s` to `turn`. Both the writer and the formatter of the slot's
  // next chunk may sleep; one that counted itself in holds the mutex until
  // it waits.
  void Pass(Slot& s, uint32_t turn) {
    s.turn.store(turn, std::memory_order_seq_cst);
    if (sleeping.load(std::memory_order_seq_cst) > 0) {
      { std::lock_guard<std::mutex> lock(mutex); }
      turned.notify_all();
    }
  }

 private:
  std::unique_ptr<Slot[]> slot;
  std::mutex mutex;
  std::condition_variable turned;
  std::atomic<int> sleeping{0};
};

}  // namespace

void ParallelRows(size_t n, size_t chunkRoom,
                  const std::function<char*(size_t begin, size_t end, char* at)>& format,
                  const std::function<void(std::string_view rows)>& write) {
  const size_t rows = RowsPerChunk(n);
  const size_t chunks = (n + rows - 1) / rows;
  const size_t threads = RowPieces(n);
  const size_t slots = std::max<size_t>(1, std::min(chunks, kSlotsPerThread * threads));
  std::unique_ptr<char[]> buffer(new char[slots * chunkRoom]);
  Ring ring(slots);
  std::atomic<uint32_t> next{0};
  auto formatChunk = [&](size_t c) {
    size_t begin, end;
    ChunkRows(n, rows, c, &begin, &end);
    Ring::Slot& slot = ring[c % slots];
    slot.end = format(begin, end, buffer.get() + (c % slots) * chunkRoom);
    ring.Pass(slot, static_cast<uint32_t>(2 * c + 1));
  };
  auto formatter = [&] {
    for (size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      ring.Wait(ring[c % slots], static_cast<uint32_t>(2 * c));
      formatChunk(c);
    }
  };
  auto writer = [&] {
    for (size_t c = 0; c < chunks; ++c) {
      Ring::Slot& slot = ring[c % slots];
      const uint32_t done = static_cast<uint32_t>(2 * c + 1);
      while (slot.turn.load(std::memory_order_acquire) != done) {
        // The chunk due is not done: format the next one meanwhile, if its
        // slot is free (every chunk below c has been written).
        uint32_t k = next.load(std::memory_order_relaxed);
        if (k < chunks && k < c + slots) {
          if (next.compare_exchange_strong(k, k + 1, std::memory_order_relaxed)) formatChunk(k);
          continue;
        }
        ring.Wait(slot, done);
      }
      const char* at = buffer.get() + (c % slots) * chunkRoom;
      write(std::string_view(at, static_cast<size_t>(slot.end - at)));
      ring.Pass(slot, static_cast<uint32_t>(2 * (c + slots)));
    }
  };
  RunOnWorkers(threads, [&](size_t who) { who == 0 ? writer() : formatter(); });
}

}  // namespace quillmark
