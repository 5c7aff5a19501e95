// The speed of the literal searches for "TODO(" against the byte loop.
//
//   find_todo_bench [MIB [KIB]]
//
// Fills a buffer of MIB MiB (default 256) with printable ASCII text in lines
// of 20 to 100 bytes, a "T" and a "(" each about once in 95 bytes, and a
// "TODO(" every MiB; then finds every hit with each search in turn, each
// search going on from just past the last hit, three times, and prints the
// best time of each in GB/s and as a ratio to the byte loop (the search of
// a processor with no vector steps before the word-at-a-time one). With KIB
// the buffer is searched in pieces of KIB KiB, each searched 64 times over,
// so that the text is in the cache as the scanner's 64 KiB reads are. Under
// an emulator only the ratios mean anything. Exit status 1 when the
// searches disagree on the number of hits.

#include "search/find_todo.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "todo/match.h"

namespace {

// The byte loop: each position in turn, checked whole where it holds "T".
const char* ByteLoop(const char* p, size_t n) {
  const std::string_view marker = quillmark::kTodoMarker;
  if (n < marker.size()) return nullptr;
  for (const char* at = p; at + marker.size() <= p + n; ++at) {
    if (at[0] == marker[0] && std::memcmp(at, marker.data(), marker.size()) == 0) return at;
  }
  return nullptr;
}

std::string Text(size_t bytes) {
  std::string text(bytes, ' ');
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  size_t lineEnd = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if (i == lineEnd) {
      text[i] = '\n';
      lineEnd = i + 20 + next() % 81;
    } else {
      text[i] = static_cast<char>(' ' + next() % 95);
    }
  }
  const std::string_view marker = quillmark::kTodoMarker;
  for (size_t i = 1 << 19; i + marker.size() <= bytes; i += 1 << 20) {
    text.replace(i, marker.size(), marker);
  }
  return text;
}

struct Search {
  const char* name;
  const char* (*find)(const char*, size_t);
};

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::string text = Text(mib << 20);
  const size_t piece = argc > 2 ? std::strtoul(argv[2], nullptr, 10) << 10 : text.size();
  const int repeats = argc > 2 ? 64 : 1;
  if (piece == 0) {
    std::fprintf(stderr, "usage: find_todo_bench [MIB [KIB]]\n");
    return 2;
  }
  const Search searches[] = {{"byte loop", ByteLoop},
                             {"FindTodoWords", quillmark::FindTodoWords},
                             {"FindTodoNarrow", quillmark::FindTodoNarrow},
                             {"FindTodo", quillmark::FindTodo}};
  double base = 0;
  long hitsOfFirst = -1;
  int status = 0;
  for (const Search& search : searches) {
    double best = 1e30;
    long hits = 0;
    for (int round = 0; round < 3; ++round) {
      hits = 0;
      const auto start = std::chrono::steady_clock::now();
      for (size_t from = 0; from < text.size(); from += piece) {
        const char* const end = text.data() + std::min(text.size(), from + piece);
        for (int repeat = 0; repeat < repeats; ++repeat) {
          for (const char* at = text.data() + from; at < end;) {
            const char* hit = search.find(at, static_cast<size_t>(end - at));
            if (hit == nullptr) break;
            ++hits;
            at = hit + 1;
          }
        }
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (took.count() < best) best = took.count();
    }
    if (hitsOfFirst < 0) hitsOfFirst = hits, base = best;
    if (hits != hitsOfFirst) status = 1;
    std::printf("%-15s %8.2f GB/s  %6.2fx the byte loop  %ld hits\n", search.name,
                static_cast<double>(text.size()) * repeats / best / 1e9, base / best, hits);
  }
  return status;
}
