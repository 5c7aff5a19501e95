#include "base/thread_policy.h"

#include <algorithm>

#include "os/os.h"

namespace quillmark {

int CoreCount() { return std::clamp(AvailableCores(), 1, kMaxWorkers); }

size_t ThreadsFor(size_t items, size_t perThread) {
  const size_t shares = perThread == 0 ? items : items / perThread;
  return std::clamp<size_t>(shares, 1, static_cast<size_t>(CoreCount()));
}

}  // namespace quillmark
