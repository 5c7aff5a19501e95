#include "report/tab_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/output.h"
#include "base/utf8.h"
#include "base/word_bits.h"
#include "report/row_layout.h"

namespace quillmark {

namespace {

constexpr unsigned char kEscape = 0xFF;

// The bytes that end a cell or a line or open a stretch.
constexpr bool IsSpecial(unsigned char c) {
  return c == '\t' || c == '\v' || c == '\n' || c == '\f' || c == kEscape;
}

// The position of the first special byte at or after `i`, or `n`. Skips
// eight bytes at a time while none of them can be special: a byte below 13
// or 0xFF makes the word suspect.
size_t FindSpecial(const unsigned char* p, size_t i, size_t n) {
  while (i + 8 <= n) {
    const uint64_t x = LoadWord(p + i);
    if (WordHasLess(x, 13) | WordHasByte(x, kEscape)) {
      for (size_t j = i; j < i + 8; ++j) {
        if (IsSpecial(p[j])) return j;
      }
    }
    i += 8;
  }
  for (; i < n; ++i) {
    if (IsSpecial(p[i])) return i;
  }
  return n;
}

}  // namespace

bool PlainCellWidth(std::string_view text, size_t* width) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  // Eight ASCII bytes none of which is below 13 count eight.
  while (i + 8 <= n && !WordHasLessOrHigh(LoadWord(p + i), 13)) i += 8;
  size_t w = i;
  while (i < n) {
    const unsigned char c = p[i];
    if (IsSpecial(c)) return false;
    ++w;
    // A valid sequence holds no special byte; a stray byte counts one and
    // the next is looked at on its own.
    i += c < 0x80 ? 1 : Utf8CharLength(text.substr(i));
  }
  *width = w;
  return true;
}

size_t CellWidth(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i + 8 <= n && !(LoadWord(text.data() + i) & kByteHighs)) i += 8;
  size_t width = i;  // the ASCII prefix: one per byte
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      ++width;
    } else if (c == kEscape) {
      ++i;  // begins no sequence, and counts nothing
    } else {
      i += Utf8CharLength(text.substr(i));
      ++width;
    }
  }
  return width;
}

size_t TabTable::Take(std::string_view text, bool endsRow) {
  due = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Byte i of `text` lands at offset base + i of `bytes`. It is appended
  // once, at the end, except where a cell begun by an earlier Take needs
  // its bytes in one piece for its width.
  const size_t base = bytes.size();
  size_t appended = 0;
  size_t i = 0;
  while (i < n) {
    if (escaped) {
      // A row's last byte is its line end, which no stretch reaches past.
      const size_t stop = endsRow ? n - 1 : n;
      const void* close = std::memchr(p + i, kEscape, stop - i);
      if (close == nullptr) {
        i = stop;
        if (!endsRow) break;
        escaped = false;
        continue;
      }
      i = static_cast<size_t>(static_cast<const unsigned char*>(close) - p) + 1;
      escaped = false;
      continue;
    }
    i = FindSpecial(p, i, n);
    if (i == n) break;
    const unsigned char c = p[i];
    const size_t end = base + i;
    if (c == kEscape) {
      escaped = true;
      ++i;
      continue;
    }
    if (c == '\t' || c == '\v') {
      std::string_view cell;
      if (cellStart >= base) {
        cell = text.substr(cellStart - base, end - cellStart);
      } else {
        bytes.append(text.data() + appended, i - appended);
        appended = i;
        cell = std::string_view(bytes.data() + cellStart, end - cellStart);
      }
      cells.push_back({end, CellWidth(cell)});
      cellStart = end + 1;
      ++i;
      continue;
    }
    ++i;
    if (EndLine(end, c)) {
      due = true;
      break;
    }
  }
  bytes.append(text.data() + appended, i - appended);
  return i;
}

bool TabTable::EndLine(size_t end, unsigned char c) {
  // The cell that the line end ends is the line's last: its width is unused.
  cells.push_back({end, 0});
  cellStart = end + 1;
  const size_t lineCells = cells.size() - firstCell(lineEnds.size());
  lineEnds.push_back(cells.size());
  // A line of one cell has no column, so it cannot change the layout of
  // the lines after it; an FF ends the table on purpose.
  return c == '\f' || lineCells == 1;
}

void TabTable::Finish() {
  // An open stretch ends here, inside the last cell of the last line, whose
  // width does not matter.
  escaped = false;
  // Only text after the last TAB makes a cell: "a\t" has the one cell "a",
  // which is then its line's last cell and is not padded.
  if (bytes.size() > cellStart) {
    cells.push_back({bytes.size(), 0});
    cellStart = bytes.size();
  }
}

void TabTable::Clear() {
  bytes.clear();
  cells.clear();
  lineEnds.clear();
  tableStarts.clear();
  cellStart = 0;
  escaped = false;
  due = false;
}

namespace {

// The sink of LayOutRow for TabLayout: gathers the laid-out bytes in
// `chunk` and hands them to `out` in pieces of about kIoChunk, big enough
// that an fd-backed Output writes them straight through. The chunk never
// grows past kIoChunk: a longer text goes to `out` on its own, and a long
// run of TABs is cut to fill the chunk, so nothing is allocated once the
// first byte is out.
class ChunkSink {
 public:
  ChunkSink(std::string& chunk, Output& out) : chunk(chunk), out(out) {
    chunk.clear();
    chunk.reserve(kIoChunk);
  }

  void Put(std::string_view text) {
    if (chunk.size() + text.size() > kIoChunk) {
      out.Write(chunk);
      chunk.clear();
      if (text.size() > kIoChunk) {
        out.Write(text);
        return;
      }
    }
    chunk.append(text);
  }

  void Pad(size_t count) {
    while (chunk.size() + count > kIoChunk) {
      const size_t part = kIoChunk - chunk.size();
      chunk.append(part, kPadByte);
      count -= part;
      out.Write(chunk);
      chunk.clear();
    }
    chunk.append(count, kPadByte);
  }

  // Hands on what is gathered.
  void Finish() {
    out.Write(chunk);
    chunk.clear();
  }

 private:
  std::string& chunk;
  Output& out;
};

// The columns that line `line` of `table` has: one per cell but the last.
size_t LineColumns(const TabTable& table, size_t line) {
  const size_t cells = table.endCell(line) - table.firstCell(line);
  return cells == 0 ? 0 : cells - 1;
}

}  // namespace

bool TabLayout::Write(const TabTable& table, Output& out) {
  if (out.failed()) return false;
  FormBlocks(table);
  return WriteLines(table, out);
}

void TabLayout::FormBlocks(const TabTable& table) {
  // A block of column k is a maximal run of lines that have column k (more
  // than k + 1 cells). Such a run lies inside one block of every column
  // left of k, so forming the blocks column by column within the block to
  // the left gives the same runs as this single walk, which keeps the open
  // blocks as a stack. A Break ends every block, as the flush it stands
  // for would.
  blocks.clear();
  columns.clear();
  size_t nextBreak = 0;
  for (size_t line = 0; line < table.lineCount(); ++line) {
    const size_t first = table.firstCell(line);
    const size_t lineColumns = LineColumns(table, line);
    if (nextBreak < table.breakCount() && table.breakLine(nextBreak) == line) {
      columns.clear();
      ++nextBreak;
    }
    if (columns.size() > lineColumns) columns.resize(lineColumns);
    for (size_t k = 0; k < columns.size(); ++k) {
      size_t& width = blocks[columns[k]];
      width = std::max(width, ColumnWidth(table.cellWidth(first + k)));
    }
    for (size_t k = columns.size(); k < lineColumns; ++k) {
      columns.push_back(blocks.size());
      blocks.push_back(ColumnWidth(table.cellWidth(first + k)));
    }
  }
}

bool TabLayout::WriteLines(const TabTable& table, Output& out) {
  // Blocks start in the same order as in FormBlocks, so one cursor into
  // `blocks` gives each column its width. `columns` has room for the most
  // columns FormBlocks saw, so nothing is allocated here but the chunk,
  // before the first byte is out.
  columns.clear();
  ChunkSink sink(chunk, out);
  const size_t lines = table.lineCount();
  size_t nextBlock = 0;
  size_t openColumns = 0;
  size_t nextBreak = 0;
  for (size_t line = 0; line < lines; ++line) {
    const size_t first = table.firstCell(line);
    const size_t lineColumns = LineColumns(table, line);
    if (nextBreak < table.breakCount() && table.breakLine(nextBreak) == line) {
      openColumns = 0;
      ++nextBreak;
    }
    if (columns.size() < lineColumns) columns.resize(lineColumns);
    for (size_t k = openColumns; k < lineColumns; ++k) columns[k] = blocks[nextBlock++];
    openColumns = lineColumns;
    // The line in progress gets no LF; every finished line gets one, also
    // one that ended with FF.
    LayOutRow(table.endCell(line) - first, columns.data(), line + 1 < lines, sink,
              [&](size_t k, ChunkSink& s) {
                s.Put(table.cellText(first + k));
                return table.cellWidth(first + k);
              });
    if (out.failed()) return false;
  }
  sink.Finish();
  return !out.failed();
}

bool TabWriter::Put(std::string_view text, bool endsRow) {
  bool ok = true;
  while (!text.empty()) {
    if (table.empty() && holding == Holding::kTable) {
      // While nothing is held, lines without TAB, VT, FF or 0xFF are each
      // flushed as soon as they end and come out as they went in: hand them
      // on at once instead of taking them in.
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      size_t stop = FindSpecial(p, 0, text.size());
      while (stop < text.size() && p[stop] == '\n') stop = FindSpecial(p, stop + 1, text.size());
      size_t lf = stop == 0 ? std::string_view::npos : text.rfind('\n', stop - 1);
      if (lf != std::string_view::npos) {
        out->Write(text.substr(0, lf + 1));
        if (out->failed()) ok = false;
        text.remove_prefix(lf + 1);
        continue;
      }
    }
    text.remove_prefix(table.Take(text, endsRow));
    if (!table.flushDue()) continue;
    if (holding == Holding::kAll) {
      table.Break();
    } else if (!Flush()) {
      ok = false;
    }
  }
  return ok;
}

bool TabWriter::Flush() {
  table.Finish();
  bool ok = layout.Write(table, *out);
  table.Clear();
  return ok;
}

}  // namespace quillmark
