// Fuzzes LineScanner: random content read in random pieces
// (tests/testing/chunked_reader), against reference::CandidateLines
// (tests/testing/line_split), a naive reader that splits the whole text at
// LF; and each literal search for "TODO(" on the same content against a
// plain one.
//
// Input: a header of 8 bytes, then the content in a small code so that
// short inputs can make lines longer than the 65,535-byte limit:
//   0xFD          the marker, "TODO("
//   0xFE c a b    byte c repeated (a | b << 8) times
//   any other     itself
// Header: [0] the scanner's read size (from a table), [1] the mode (bit 0:
// the reader fails after [2..3] bytes; bit 1: the sink stops the scan at its
// ([4] % 8 + 1)-th line), [5..7] the seed of the piece sizes, each from 1 to
// the read size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "search/find_todo.h"
#include "search/line_scanner.h"
#include "search/search.h"
#include "testing/chunked_reader.h"
#include "testing/line_split.h"
#include "todo/match.h"

namespace {

using Lines = std::vector<reference::CandidateLine>;

// Enough for two lines over the limit; with tiny reads, for one (the reads
// then cost most of the time).
constexpr size_t kMaxContent = 140000;
constexpr size_t kMaxContentTinyReads = 70000;

std::string Decode(const uint8_t* data, size_t size, size_t limit) {
  std::string text;
  for (size_t i = 0; i < size && text.size() < limit; ++i) {
    if (data[i] == 0xFD) {
      text += quillmark::kTodoMarker;
    } else if (data[i] == 0xFE && i + 3 < size) {
      size_t count = data[i + 2] | static_cast<size_t>(data[i + 3]) << 8;
      text.append(std::min(count, limit - text.size()), static_cast<char>(data[i + 1]));
      i += 3;
    } else {
      text.push_back(static_cast<char>(data[i]));
    }
  }
  return text;
}

[[noreturn]] void Fail(const char* what, const Lines& got, const Lines& want) {
  std::fprintf(stderr, "%s: %zu lines, want %zu\n", what, got.size(), want.size());
  for (size_t i = 0; i < got.size() || i < want.size(); ++i) {
    if (i < got.size() && i < want.size() && got[i] == want[i]) continue;
    std::fprintf(stderr, "  first difference at line %zu\n", i);
    if (i < got.size()) {
      std::fprintf(stderr, "  got  %zu bytes at %llu\n", got[i].first.size(),
                   static_cast<unsigned long long>(got[i].second));
    }
    if (i < want.size()) {
      std::fprintf(stderr, "  want %zu bytes at %llu\n", want[i].first.size(),
                   static_cast<unsigned long long>(want[i].second));
    }
    break;
  }
  std::abort();
}

// Each literal search finds every "TODO(" of `text` that a plain search
// finds, searching on from just past the last one.
void CheckLiteralSearches(std::string_view text) {
  for (auto find : {quillmark::FindTodo, quillmark::FindTodoNarrow, quillmark::FindTodoWords}) {
    for (size_t from = 0;;) {
      const size_t want = text.find(quillmark::kTodoMarker, from);
      const char* got = find(text.data() + from, text.size() - from);
      const size_t gotAt =
          got == nullptr ? std::string_view::npos : static_cast<size_t>(got - text.data());
      if (gotAt != want) {
        auto shown = [](size_t at) {
          return at == std::string_view::npos ? -1LL : static_cast<long long>(at);
        };
        std::fprintf(stderr, "literal search from %zu: found at %lld, want %lld\n", from,
                     shown(gotAt), shown(want));
        std::abort();
      }
      if (want == std::string_view::npos) break;
      from = want + 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr size_t kReadSizes[] = {1, 2, 3, 4, 5, 7, 8, 13, 64, 255, 4096, 65535, 65536};
  if (size < 8) return 0;
  const size_t readSize = kReadSizes[data[0] % std::size(kReadSizes)];
  const bool failing = data[1] & 1;
  const bool stopping = data[1] & 2;
  const size_t failAfter = data[2] | static_cast<size_t>(data[3]) << 8;
  const size_t stopAt = data[4] % 8 + 1;
  const std::string text =
      Decode(data + 8, size - 8, readSize < 64 ? kMaxContentTinyReads : kMaxContent);
  CheckLiteralSearches(text);

  testing_util::ChunkedReader reader(text, data[5] | data[6] << 8 | data[7] << 16);
  if (failing) reader.FailAfter(failAfter);
  Lines got;
  quillmark::LineScanner scanner(readSize);
  using End = quillmark::LineScanner::End;
  const End end = scanner.ScanReader([&](char* buf, size_t want) { return reader.Read(buf, want); },
                                     [&](std::string_view line, uint64_t lineStart) {
                                       got.emplace_back(std::string(line), lineStart);
                                       return !(stopping && got.size() == stopAt);
                                     });
  if (reader.AskedForNothing()) {
    std::fprintf(stderr, "a read of 0 bytes asked: it would look like the end\n");
    std::abort();
  }

  if (reader.Failed()) {
    // Lines ended before the failure are handed on; the line cut by it may
    // or may not be.
    std::string_view read(text.data(), reader.Given());
    Lines ended = reference::CandidateLines(read.substr(0, read.rfind('\n') + 1));
    Lines all = reference::CandidateLines(read);
    if (stopping && ended.size() > stopAt) ended.resize(stopAt);
    if (stopping && all.size() > stopAt) all.resize(stopAt);
    if (got != ended && got != all) Fail("after a failed read", got, ended);
    if (end != End::kReadFailed) Fail("a failed read was not told", got, ended);
    return 0;
  }
  Lines want = reference::CandidateLines(text);
  if (stopping && want.size() >= stopAt) {
    want.resize(stopAt);
    if (end != End::kStopped) Fail("the scan went on after the sink stopped it", got, want);
  } else if (end != End::kDone) {
    Fail("the scan stopped by itself", got, want);
  }
  if (got != want) Fail("lines differ", got, want);
  return 0;
}
