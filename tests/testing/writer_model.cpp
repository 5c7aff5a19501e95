#include "testing/writer_model.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "testing/utf8_reference.h"

namespace reference {

namespace {

constexpr unsigned char kEscape = 0xFF;
constexpr size_t kTabWidth = 8;

// Characters of a cell: a valid sequence or a stray byte counts one, the
// escape byte nothing.
size_t Width(std::string_view cell) {
  size_t width = 0;
  for (size_t i = 0; i < cell.size();) {
    if (static_cast<unsigned char>(cell[i]) == kEscape) {
      ++i;
      continue;
    }
    const size_t len = utf8::SequenceAt(cell, i);
    i += len == 0 ? 1 : len;
    ++width;
  }
  return width;
}

using Line = std::vector<std::string>;  // its cells; all but the last are columns

// Sets (*widths)[i][k], the width of column k for the lines [lo, hi): runs
// of lines that have a cell in column k form a block, as wide as its widest
// cell plus one; then the same for column k + 1 within each block.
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
      const size_t stop = (widths[i][k] + kTabWidth - 1) / kTabWidth * kTabWidth;
      out->append((stop - Width(line[k]) + kTabWidth - 1) / kTabWidth, '\t');
    }
    if (!inProgress || i + 1 < lines.size()) out->push_back('\n');
  }
}

}  // namespace

std::string TabWriterOutput(std::string_view text, const std::vector<size_t>& rowEnds) {
  std::string out;
  std::vector<Line> lines;
  Line line;
  std::string cell;
  bool escaped = false;
  size_t nextRowEnd = 0;  // index into rowEnds
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    // No stretch runs on past the end of a row.
    if (nextRowEnd < rowEnds.size() && rowEnds[nextRowEnd] == i) {
      escaped = false;
      ++nextRowEnd;
    }
    if (escaped) {
      cell.push_back(ch);
      if (c == kEscape) escaped = false;
    } else if (c == kEscape) {
      cell.push_back(ch);
      escaped = true;
    } else if (c == '\t' || c == '\v') {
      line.push_back(std::move(cell));
      cell.clear();
    } else if (c == '\n' || c == '\f') {
      line.push_back(std::move(cell));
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
  // The flush: an open stretch ends, and text after the last line end is
  // the last cell of the line in progress.
  if (!cell.empty()) line.push_back(std::move(cell));
  lines.push_back(std::move(line));
  Layout(lines, true, &out);
  return out;
}

std::string JoinRows(const std::vector<std::string>& rows, std::vector<size_t>* rowEnds) {
  std::string text;
  rowEnds->clear();
  for (const std::string& row : rows) {
    text += row;
    rowEnds->push_back(text.size() - 1);
  }
  return text;
}

}  // namespace reference
