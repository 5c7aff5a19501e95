#include "search/batch.h"

#include <errno.h>
#include <fcntl.h>
#include <liburing.h>

#include <cstdlib>
#include <cstring>

namespace quillmark {

namespace {

// The requests made for each file, in the order of its chain.
enum Step : unsigned { kOpen, kAdvise, kRead, kProbe, kSteps };

constexpr unsigned kEntries = BatchReader::kMaxFiles * kSteps;

}  // namespace

struct BatchReader::Queue {
  io_uring ring;
  bool ringMade = false;
  char* buffers = nullptr;  // kMaxFiles buffers of kMaxBytes
  char probe[1];            // the byte the second read of a file may find
  int results[kMaxFiles][kSteps];
  size_t count = 0;
  bool settled = true;  // no request can still write to the buffers

  ~Queue() {
    // Closes the files that the slots still hold.
    if (ringMade) io_uring_queue_exit(&ring);
    if (settled) std::free(buffers);
  }

  bool Make() {
    // Only the thread that made the queue submits to it, and it always
    // waits for its results: the kernel can then skip work for others.
    io_uring_params params;
    std::memset(&params, 0, sizeof params);
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    if (io_uring_queue_init_params(kEntries, &ring, &params) < 0) {
      std::memset(&params, 0, sizeof params);
      if (io_uring_queue_init_params(kEntries, &ring, &params) < 0) return false;
    }
    ringMade = true;
    io_uring_probe* ops = io_uring_get_probe_ring(&ring);
    if (ops == nullptr) return false;
    const bool all = io_uring_opcode_supported(ops, IORING_OP_OPENAT) &&
                     io_uring_opcode_supported(ops, IORING_OP_FADVISE) &&
                     io_uring_opcode_supported(ops, IORING_OP_READ);
    io_uring_free_probe(ops);
    // Files are opened into slots of the queue's own table, not into the
    // process's descriptors; opening into a slot closes what it held.
    if (!all || io_uring_register_files_sparse(&ring, kMaxFiles) < 0) return false;
    // Not zeroed: only the pages that reads reach are touched.
    buffers = static_cast<char*>(std::aligned_alloc(4096, kMaxFiles * kMaxBytes));
    return buffers != nullptr;
  }
};

BatchReader::BatchReader() = default;
BatchReader::~BatchReader() = default;

bool BatchReader::Usable() {
  if (state == State::kUntried) {
    queue = std::make_unique<Queue>();
    if (queue->Make()) {
      state = State::kReady;
    } else {
      queue.reset();
      state = State::kUnusable;
    }
  }
  return state == State::kReady;
}

bool BatchReader::Read(int dirFd, const char* const* names, size_t count) {
  if (!Usable() || count > kMaxFiles) return false;
  Queue& q = *queue;
  io_uring* ring = &q.ring;
  q.count = 0;
  for (unsigned i = 0; i < count; ++i) {
    // open -> advise -> read -> read: a failed open or advice cancels the
    // reads after it; a short first read (the usual end of a small file)
    // does not cancel the second, which tells whether the end was reached.
    io_uring_sqe* sqe[kSteps];
    for (unsigned s = 0; s < kSteps; ++s) {
      sqe[s] = io_uring_get_sqe(ring);
      if (sqe[s] == nullptr) {
        state = State::kUnusable;
        return false;
      }
    }
    io_uring_prep_openat_direct(sqe[kOpen], dirFd, names[i],
                                O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0, i);
    sqe[kOpen]->flags |= IOSQE_IO_LINK;
    // Fails on a pipe or a socket, which are not read here.
    io_uring_prep_fadvise(sqe[kAdvise], static_cast<int>(i), 0, 0, POSIX_FADV_SEQUENTIAL);
    sqe[kAdvise]->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
    // Offset -1: from the file's position, so the second read continues
    // where the first ended. RWF_NOWAIT: what would have to wait (pages not
    // cached, a device) fails instead, and the caller reads it.
    io_uring_prep_read(sqe[kRead], static_cast<int>(i), q.buffers + i * kMaxBytes, kMaxBytes,
                       static_cast<__u64>(-1));
    sqe[kRead]->rw_flags = RWF_NOWAIT;
    sqe[kRead]->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    io_uring_prep_read(sqe[kProbe], static_cast<int>(i), q.probe, sizeof q.probe,
                       static_cast<__u64>(-1));
    sqe[kProbe]->rw_flags = RWF_NOWAIT;
    sqe[kProbe]->flags |= IOSQE_FIXED_FILE;
    for (unsigned s = 0; s < kSteps; ++s) {
      io_uring_sqe_set_data64(sqe[s], i * kSteps + s);
      q.results[i][s] = -ECANCELED;
    }
  }
  const unsigned want = static_cast<unsigned>(count) * kSteps;
  // A negative result means that nothing was taken from the queue. Each
  // request taken gives one completion, and until it has come the kernel
  // may still write to the buffers.
  const int submitted = io_uring_submit_and_wait(ring, want);
  const unsigned taken = submitted > 0 ? static_cast<unsigned>(submitted) : 0;
  for (unsigned seen = 0; seen < taken;) {
    io_uring_cqe* cqe;
    int err = io_uring_wait_cqe(ring, &cqe);
    if (err == -EINTR) continue;
    if (err < 0) {
      // Requests may be left in flight: the buffers are never given back.
      q.settled = false;
      state = State::kUnusable;
      return false;
    }
    const uint64_t tag = io_uring_cqe_get_data64(cqe);
    if (tag < want) q.results[tag / kSteps][tag % kSteps] = cqe->res;
    io_uring_cqe_seen(ring, cqe);
    ++seen;
  }
  if (taken != want) {
    state = State::kUnusable;
    return false;
  }
  q.count = count;
  return true;
}

bool BatchReader::Whole(size_t i, std::string_view* contents) const {
  if (state != State::kReady || i >= queue->count) return false;
  const int* r = queue->results[i];
  if (r[kOpen] < 0 || r[kAdvise] < 0 || r[kRead] < 0 || r[kProbe] != 0) return false;
  *contents = std::string_view(queue->buffers + i * kMaxBytes, static_cast<size_t>(r[kRead]));
  return true;
}

}  // namespace quillmark
