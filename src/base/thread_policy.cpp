/*
 * Turns item counts into thread counts by arithmetic alone, never below 1.
 */
#include "base/thread_policy.h"

#include <algorithm>

#include "os/os.h"

namespace quillmark {

int CoreCount() { return std::clamp(AvailableCores(), 1, kMaxWorkers); }

size_t ThreadsFor(size_t items, size_t perThread, size_t most) {
  // Rounds down, so 40,000 items at 16,384 each give 2 shares.
  const size_t shares = perThread == 0 ? items : items / perThread;
  // std::clamp needs its bounds in order, so a `most` of 0 becomes 1.
  return std::clamp<size_t>(shares, 1, std::max<size_t>(most, 1));
}

size_t ThreadsFor(size_t items, size_t perThread) {
  return ThreadsFor(items, perThread, static_cast<size_t>(CoreCount()));
}

size_t AllThreadsFor(size_t items, size_t threads) {
  return items >= kParallelItems ? std::max<size_t>(threads, 1) : 1;
}

}  // namespace quillmark
