#include "search/line_scanner.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "base/fatal.h"
#include "os/os.h"
#include "search/find_todo.h"
#include "todo/match.h"

namespace quillmark {

LineScanner::LineScanner(size_t readSize) : readSize(readSize) {}

bool LineScanner::TakeBuffer() {
  if (buffer == nullptr) {
    buffer.reset(new (std::nothrow) char[kHead + kMaxLine + 2 * readSize + kAlign]);
  }
  return buffer != nullptr;
}

LineScanner::End LineScanner::ScanFile(const FileHandle& file, const FileStatus& status,
                                       const Sink& sink, SysError* readError) {
  // Only a file that holds a hole's worth of bytes fewer than its size is
  // asked where its holes are; any other costs this compare.
  if (!status.sized) return ScanUnsized(file, sink, readError);
  if (status.allocated + kMinHole <= status.size) {
    return ScanSparse(file, status.size, sink, readError);
  }
  const uint64_t size = status.size;
  uint64_t total = 0;
  auto read = [&file, size, &total, readError](char* buf, size_t want) -> long {
    // Once the size the file had when it was opened has been read, the
    // read that would return 0 is saved: one system call per file.
    if (size > 0 && total >= size) return 0;
    const long n = ReadSome(file, buf, want, readError);
    if (n > 0) total += static_cast<uint64_t>(n);
    return n;
  };
  // A reference is held without an allocation, which a lambda with its
  // captures would cost for every file.
  return ScanReader(std::ref(read), sink);
}

namespace {

// Sets [*start, *end) to the first hole of at least LineScanner::kMinHole
// bytes in `file` at or after `from` and before `size`; both are `size`
// where none is known. Shorter holes are read, as zeros.
void FindHole(const FileHandle& file, uint64_t from, uint64_t size, uint64_t* start,
              uint64_t* end) {
  while (from < size) {
    uint64_t hole, data;
    if (NextHole(file, from, &hole) || hole >= size || NextData(file, hole, &data)) break;
    data = std::min(data, size);
    if (data - hole >= LineScanner::kMinHole) {
      *start = hole;
      *end = data;
      return;
    }
    from = data;
  }
  *start = *end = size;
}

}  // namespace

LineScanner::End LineScanner::ScanSparse(const FileHandle& file, uint64_t size, const Sink& sink,
                                         SysError* readError) {
  uint64_t at = 0, holeStart, holeEnd;
  FindHole(file, 0, size, &holeStart, &holeEnd);
  auto read = [&](char* buf, size_t want) -> long {
    if (at == holeStart && holeStart < size) {
      // Read up to the hole: the scan goes on past it.
      skipTo = at = holeEnd;
      FindHole(file, at, size, &holeStart, &holeEnd);
      return 0;
    }
    if (at >= size) return 0;
    want = static_cast<size_t>(std::min<uint64_t>(want, holeStart - at));
    const long n = ReadAt(file, buf, want, at, readError);
    if (n > 0) at += static_cast<uint64_t>(n);
    return n;
  };
  return ScanReader(std::ref(read), sink);
}

LineScanner::End LineScanner::ScanUnsized(const FileHandle& file, const Sink& sink,
                                          SysError* readError) {
  // Until a read fills the buffer, nothing is known but what was read; a
  // short read is the end. A file that fills it is stat'ed: past its size
  // nothing is read, and where it may hold holes they are skipped from
  // here on, as ScanSparse skips them (the zeros of a hole read so far
  // give the same lines).
  uint64_t at = 0, size = UINT64_MAX, holeStart = UINT64_MAX, holeEnd = UINT64_MAX;
  bool sized = false, ended = false;
  auto read = [&](char* buf, size_t want) -> long {
    if (ended || at >= size) return 0;
    if (at == holeStart) {
      skipTo = at = holeEnd;
      FindHole(file, at, size, &holeStart, &holeEnd);
      return 0;
    }
    want = static_cast<size_t>(std::min<uint64_t>(want, holeStart - at));
    const long n = ReadAt(file, buf, want, at, readError);
    if (n <= 0) return n;
    at += static_cast<uint64_t>(n);
    if (sized) return n;
    FileStatus st;
    if (static_cast<size_t>(n) < want) {
      ended = true;
    } else if (!StatHandle(file, &st)) {
      sized = true;
      size = std::max(st.size, at);
      if (st.allocated + kMinHole <= st.size) {
        FindHole(file, at, size, &holeStart, &holeEnd);
      } else {
        holeStart = holeEnd = size;
      }
    }
    return n;
  };
  const End end = ScanReader(std::ref(read), sink);
  lastRead = at;
  return end;
}

namespace {

// Where a streamed scan stands between two reads. The bytes kept from the
// earlier reads begin at file offset `base`: the current line from its
// first "TODO(" on (when `candidate`), or the last few bytes of the line, in
// which a "TODO(" cut by the read may begin.
struct Cursor {
  const LineScanner::Sink& sink;
  size_t kept = 0;
  uint64_t base = 0;       // the file offset of the first kept byte
  uint64_t lineStart = 0;  // the file offset of the current line
  bool candidate = false;  // the current line holds "TODO(" from the kept bytes on
  bool tooLong = false;    // the current line is longer than kMaxLine

  // The bytes before `to` that follow the kept ones are a hole of at
  // least kMinHole zeros: the line that holds it is too long, whatever was
  // kept of it, and it ends at the first line feed after the hole.
  void SkipHole(uint64_t to) {
    kept = 0;
    base = to;
    candidate = false;
    tooLong = true;
  }

  bool Emit(const char* begin, const char* end) const {
    if (end > begin && end[-1] == '\r') --end;
    return sink(std::string_view(begin, static_cast<size_t>(end - begin)), lineStart);
  }

  // Looks at buf[0, len), the kept bytes and a new read, and hands every
  // candidate line that ends in it to the sink. Sets *hit to where the
  // candidate line's "TODO(" is. Returns false when the sink stopped the scan.
  bool Look(const char* buf, size_t len, size_t* hit) {
    // Kept bytes of a candidate line hold no line feed; kept tail bytes are
    // searched again for "TODO(".
    size_t p = candidate ? kept : 0;
    *hit = 0;
    while (p < len) {
      if (tooLong || candidate) {
        auto* lf = static_cast<const char*>(std::memchr(buf + p, '\n', len - p));
        if (lf == nullptr) {
          if (!tooLong && base + len - lineStart > kMaxLine) {
            tooLong = true;
            candidate = false;
          }
          return true;
        }
        size_t at = static_cast<size_t>(lf - buf);
        if (candidate && base + at - lineStart <= kMaxLine && !Emit(buf + *hit, lf)) return false;
        candidate = tooLong = false;
        lineStart = base + at + 1;
        p = at + 1;
        continue;
      }
      const char* found = FindTodo(buf + p, len - p);
      size_t until = found ? static_cast<size_t>(found - buf) : len;
      // The line start of the hit, or of the text left over.
      const char* lf = FindLastByte(buf + p, '\n', until - p);
      if (lf != nullptr) lineStart = base + static_cast<size_t>(lf - buf) + 1;
      if (found == nullptr) return true;
      candidate = true;
      *hit = until;
      p = until + kTodoMarker.size();
    }
    return true;
  }

  // Where in buf[0, len) the bytes to keep for the next read begin.
  size_t KeepFrom(size_t len, size_t hit) const {
    if (candidate) return hit;
    if (tooLong) return len;
    uint64_t lineBytes = base + len - lineStart;
    return len - static_cast<size_t>(std::min<uint64_t>({lineBytes, kTodoMarker.size() - 1, len}));
  }
};

}  // namespace

LineScanner::End LineScanner::ScanReader(const Reader& read, const Sink& sink) {
  // Reads go to an aligned place where they can: the kernel copies into an
  // unaligned buffer markedly slower. The kept bytes lie in [keptAt, keptAt
  // + kept), and the next read goes right after them. Before a read, a few
  // kept bytes, or kept bytes near the end of the buffer, are moved to end
  // at `readAt`. There is room after it for a whole line, so a long line
  // read in small pieces moves at most once or twice.
  if (buffer == nullptr && !TakeBuffer()) OutOfMemory();
  auto address = reinterpret_cast<uintptr_t>(buffer.get());
  char* const readAt = buffer.get() + ((kAlign - address % kAlign) % kAlign) + kHead;
  char* const limit = readAt + kMaxLine + 2 * readSize;
  char* keptAt = readAt;
  Cursor cursor{sink};
  for (;;) {
    const size_t kept = cursor.kept;
    if (keptAt + kept != readAt && (kept <= kSmallKeep || keptAt + kept + readSize > limit)) {
      std::memmove(readAt - kept, keptAt, kept);
      keptAt = readAt - kept;
    }
    char* const buf = keptAt;
    long got = read(buf + kept, readSize);
    if (got < 0) return End::kReadFailed;
    if (got == 0) {
      if (skipTo == 0) break;
      cursor.SkipHole(skipTo);
      keptAt = readAt;
      skipTo = 0;
      continue;
    }
    const size_t len = kept + static_cast<size_t>(got);
    size_t hit;
    if (!cursor.Look(buf, len, &hit)) return End::kStopped;
    const size_t from = cursor.KeepFrom(len, hit);
    cursor.kept = len - from;
    cursor.base += from;
    keptAt = buf + from;
  }
  // Text after the last line feed is a last line.
  if (cursor.candidate && cursor.base + cursor.kept - cursor.lineStart <= kMaxLine &&
      !cursor.Emit(keptAt, keptAt + cursor.kept)) {
    return End::kStopped;
  }
  return End::kDone;
}

}  // namespace quillmark
