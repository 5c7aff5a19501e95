// Fuzzes the aligned column writer.
//
// Input: one byte C, then C % 16 cut offsets of two bytes each, then the
// text. The text is written once and flushed, and written again in the
// pieces that the cuts give and flushed. Checks:
//   - both give the same bytes: cuts never change the layout;
//   - no text is lost or added: the output without its padding TABs is the
//     text without TAB and VT, with FF turned into LF, except inside escaped
//     stretches (0xFF ... 0xFF), which pass unchanged;
//   - the output is what a direct reading of the layout rules gives: lines,
//     cells and escaped stretches as the writer defines them, column blocks
//     formed column by column within the block to the left, widths counted
//     in UTF-8 characters, TABs up to the next tab stop.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "report/tab_writer.h"

namespace {

constexpr unsigned char kEscape = 0xFF;

bool IsCont(std::string_view s, size_t i) {
  return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// Length of the strict UTF-8 sequence at s[i], or 0 when none begins there.
size_t SequenceAt(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return IsCont(s, i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!IsCont(s, i + 1) || !IsCont(s, i + 2)) return 0;
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!IsCont(s, i + 1) || !IsCont(s, i + 2) || !IsCont(s, i + 3)) return 0;
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

// Characters of a cell: a valid sequence or a stray byte counts one, the
// escape byte nothing.
size_t Width(std::string_view s) {
  size_t width = 0;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) == kEscape) {
      ++i;
      continue;
    }
    size_t len = SequenceAt(s, i);
    i += len == 0 ? 1 : len;
    ++width;
  }
  return width;
}

using Line = std::vector<std::string>;  // its cells; all but the last are columns

// Sets widths[i][k] for column k of lines [lo, hi), and recurses into each
// block for column k + 1.
void Blocks(const std::vector<Line>& lines, size_t lo, size_t hi, size_t k,
            std::vector<std::vector<size_t>>* widths) {
  size_t i = lo;
  while (i < hi) {
    if (lines[i].size() <= k + 1) {
      ++i;
      continue;
    }
    size_t end = i;
    size_t widest = 0;
    while (end < hi && lines[end].size() > k + 1) widest = std::max(widest, Width(lines[end++][k]));
    for (size_t j = i; j < end; ++j) (*widths)[j][k] = widest + 1;
    Blocks(lines, i, end, k + 1, widths);
    i = end;
  }
}

// Lays out one table; `inProgress` tells whether the last line is the one
// in progress, which gets no LF.
void Layout(const std::vector<Line>& lines, bool inProgress, std::string* out) {
  std::vector<std::vector<size_t>> widths(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) widths[i].assign(lines[i].size(), 0);
  Blocks(lines, 0, lines.size(), 0, &widths);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    for (size_t k = 0; k < line.size(); ++k) {
      out->append(line[k]);
      if (k + 1 == line.size()) break;
      size_t stop = (widths[i][k] + 7) / 8 * 8;
      out->append((stop - Width(line[k]) + 7) / 8, '\t');
    }
    if (!inProgress || i + 1 < lines.size()) out->push_back('\n');
  }
}

// The writer's output for `text` written at once and flushed, read off the
// rules directly.
std::string Reference(std::string_view text) {
  std::string out;
  std::vector<Line> lines;
  Line line;
  std::string cell;
  bool escaped = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (escaped) {
      cell.push_back(ch);
      if (c == kEscape) escaped = false;
    } else if (c == kEscape) {
      cell.push_back(ch);
      escaped = true;
    } else if (c == '\t' || c == '\v') {
      line.push_back(cell);
      cell.clear();
    } else if (c == '\n' || c == '\f') {
      line.push_back(cell);
      cell.clear();
      const bool single = line.size() == 1;
      lines.push_back(std::move(line));
      line.clear();
      if (c == '\f' || single) {
        Layout(lines, false, &out);
        lines.clear();
      }
    } else {
      cell.push_back(ch);
    }
  }
  if (!cell.empty()) line.push_back(cell);
  lines.push_back(std::move(line));
  Layout(lines, true, &out);
  return out;
}

// `text` without TAB and VT outside escaped stretches, FF there turned into
// LF; with `dropOnlyTabs`, only TABs are taken out (for the output, which has
// no VT or FF outside stretches).
std::string Stripped(std::string_view text, bool dropOnlyTabs) {
  std::string out;
  bool escaped = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == kEscape) escaped = !escaped;
    if (!escaped && c != kEscape) {
      if (c == '\t' || (!dropOnlyTabs && c == '\v')) continue;
      if (!dropOnlyTabs && c == '\f') {
        out.push_back('\n');
        continue;
      }
    }
    out.push_back(ch);
  }
  return out;
}

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  %zu bytes vs %zu bytes\n", what, a.size(), b.size());
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::fprintf(stderr, "  first difference at byte %zu\n", at);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cutCount = data[0] % 16;
  size_t header = 1 + 2 * cutCount;
  if (size < header) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + header, size - header);
  std::vector<size_t> cuts;
  for (size_t i = 0; i < cutCount; ++i) {
    size_t at = (data[1 + 2 * i] | static_cast<size_t>(data[2 + 2 * i]) << 8) % (text.size() + 1);
    cuts.push_back(at);
  }
  std::sort(cuts.begin(), cuts.end());

  quillmark::Output whole;
  {
    quillmark::TabWriter writer(whole);
    writer.Write(text);
    writer.Flush();
  }
  quillmark::Output pieces;
  {
    quillmark::TabWriter writer(pieces);
    size_t from = 0;
    for (size_t at : cuts) {
      writer.Write(text.substr(from, at - from));
      from = at;
    }
    writer.Write(text.substr(from));
    writer.Flush();
  }
  if (pieces.text() != whole.text()) {
    Fail("cut writes differ from one write", pieces.text(), whole.text());
  }

  const std::string kept = Stripped(whole.text(), true);
  const std::string want = Stripped(text, false);
  if (kept != want) Fail("text lost or added", kept, want);

  const std::string reference = Reference(text);
  if (whole.text() != reference) Fail("layout differs from the rules", whole.text(), reference);
  return 0;
}
