#pragma once

// The aligned column writer of the reports.
//
// Text is written as cells, each ended by a TAB or a VT, on lines ended by
// LF or FF. At a flush the writer lays the held lines out so that, on a
// display with a tab stop every 8 columns, every column lines up: a cell is
// followed by enough TABs to reach the column's width, rounded up to a tab
// stop. The last cell of a line belongs to no column and is never padded.
//
//   TabWriter w = NewTabWriter(out);
//   w.Write("user\tfile\tmessage\n");
//   w.Write("bob\tsrc/a.cc\tfix this\n");
//   w.Flush();  // "user\tfile\t\tmessage\nbob\tsrc/a.cc\tfix this\n"
//
// The work is split in two parts that can be tested on their own: TabTable,
// the cell scanner, takes in text and splits it into lines and cells; and
// TabLayout lays a finished table out, each line by the row layout that the
// `parse` listing uses too (report/row_layout.h). TabWriter joins the two.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/growable_array.h"

namespace quillmark {

class Output;

/// The width of a cell's text: the number of UTF-8 characters (RFC 3629,
/// strict), each byte that begins no valid sequence counting one, except
/// that the escape byte 0xFF counts nothing. Not a display width: a wide
/// character counts one.
size_t CellWidth(std::string_view text);

/// False when `text` holds a byte that the writer does not pass on as plain
/// text (TAB, VT, LF, FF or the escape byte 0xFF); else true with *width
/// set to its CellWidth, found in the same pass.
bool PlainCellWidth(std::string_view text, size_t* width);

/// The cell scanner: holds the text written since the last flush, split
/// into lines and cells.
///
/// Lines are numbered from 0 and cells from 0 across the whole table; line i
/// holds the cells firstCell(i) to endCell(i) - 1. The last line is the line
/// in progress: it has no line end and may have no cells.
class TabTable {
 public:
  TabTable() = default;

  /// Takes in `text` up to and including the first line end after which
  /// the writer must flush (an FF, or an LF ending a line of one cell), or
  /// all of it. Returns the number of bytes taken; flushDue() tells whether
  /// the scan stopped at such a line end. The text may be cut anywhere, even
  /// inside a UTF-8 sequence or an escaped stretch. With `endsRow`, the
  /// last byte of `text`, an LF or an FF, ends a row: an escaped stretch
  /// still open there ends just before it, as at a flush.
  size_t Take(std::string_view text, bool endsRow = false);

  /// True when the last Take stopped at a line end that calls for a flush.
  bool flushDue() const { return due; }

  /// Marks the lines taken so far as a table of their own: they are laid
  /// out as if the writer had been flushed here, in place of a flush that
  /// flushDue() called for.
  void Break() { tableStarts.push_back(lineEnds.size()); }

  /// Ends the table for a flush: closes an open escaped stretch and makes the
  /// text of the line in progress, if any, its last cell.
  void Finish();

  /// Drops everything held. Memory is kept for the next table.
  void Clear();

  /// True when no text is held.
  bool empty() const { return bytes.empty(); }

  /// The number of lines, counting the line in progress.
  size_t lineCount() const { return lineEnds.size() + 1; }
  size_t firstCell(size_t line) const { return line == 0 ? 0 : lineEnds[line - 1]; }
  size_t endCell(size_t line) const {
    return line < lineEnds.size() ? lineEnds[line] : cells.size();
  }

  /// The text of cell j, without the byte that ended it.
  std::string_view cellText(size_t j) const {
    size_t start = j == 0 ? 0 : cells[j - 1].end + 1;
    return std::string_view(bytes.data() + start, cells[j].end - start);
  }
  /// CellWidth of cell j when TAB or VT ended it. The width of a cell ended
  /// by a line end or by Finish is 0: the layout never needs it.
  size_t cellWidth(size_t j) const { return cells[j].width; }

  /// The lines at which Break started a new table, in ascending order.
  size_t breakCount() const { return tableStarts.size(); }
  size_t breakLine(size_t k) const { return tableStarts[k]; }

 private:
  struct Cell {
    size_t end;  // offset in `bytes` just past the cell's text
    size_t width;
  };

  // Ends the line whose line end `c`, an LF or an FF, is at offset `end` of
  // `bytes`, with the cell before it; true when a flush is due after it.
  bool EndLine(size_t end, unsigned char c);

  // All text taken in, separators included: a cell starts one byte after
  // the end of the cell before it.
  GrowableArray<char> bytes;
  GrowableArray<Cell> cells;
  // For each finished line, the index just past its last cell.
  GrowableArray<size_t> lineEnds;
  GrowableArray<size_t> tableStarts;  // see Break
  size_t cellStart = 0;  // offset in `bytes` where the current cell begins
  bool escaped = false;  // inside a 0xFF ... 0xFF stretch
  bool due = false;
};

/// The layout: forms the column blocks of a finished table and writes its
/// lines with their padding. Keeps its scratch memory between tables, so
/// laying out one line at a time allocates nothing.
class TabLayout {
 public:
  TabLayout() = default;

  /// Lays out `table`, on which Finish has been called, and appends the
  /// bytes to `out` in large pieces. Returns false when `out` has failed,
  /// now or before; a failed write stops the layout there. Allocates only
  /// before it writes its first byte.
  bool Write(const TabTable& table, Output& out);

 private:
  // Pass 1: the width of each column block into `blocks`.
  void FormBlocks(const TabTable& table);
  // Pass 2: the lines, each laid out by LayOutRow (report/row_layout.h).
  bool WriteLines(const TabTable& table, Output& out);

  std::vector<size_t> blocks;   // width of each column block, in order of start
  std::vector<size_t> columns;  // per column: the open block (pass 1), its width (pass 2)
  std::string chunk;            // laid-out bytes not yet handed to `out`
};

/// When a writer hands its text on to its Output.
enum class Holding {
  /// At each line end after which what follows cannot change the layout
  /// of what came before (an FF, the end of a line of one cell), and at
  /// Flush: the text held stays as small as the layout allows.
  kTable,
  /// Only at Flush, laid out as with kTable: so that all memory the text
  /// takes has been had before its first byte is written.
  kAll,
};

/// A writer with the program's settings: minimum width 0, tab width 8,
/// padding 1, padding with TABs, no options. It holds all text written to
/// it until a flush, so its memory grows with the table.
class TabWriter {
 public:
  /// Writes to `out`, which must outlive the writer.
  explicit TabWriter(Output& out, Holding holding = Holding::kTable)
      : out(&out), holding(holding) {}

  // Copying is disabled: the copy would hold the same text and print it a
  // second time, and tables can be large.
  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;
  TabWriter(TabWriter&&) = default;
  TabWriter& operator=(TabWriter&&) = default;

  /// Appends `text`. Flushes after each line end that is an FF or ends a
  /// line without TAB or VT, unless it holds all. Returns false when such
  /// a flush failed; the rest of `text` is still taken in.
  bool Write(std::string_view text) { return Put(text, false); }

  /// Appends `text`, the end of a row of a report: a whole row, or the last
  /// piece of one written in pieces, whose last byte, an LF or an FF, ends
  /// the row. An escaped stretch still open at that byte ends just before
  /// it, as at a flush, so that a lone 0xFF in a field takes in the rest of
  /// its row but never the rows after it. Otherwise as Write.
  bool WriteRow(std::string_view text) { return Put(text, true); }

  /// Lays out all text held, writes it to `out` and empties the writer, also
  /// when the write fails. Returns false when `out` has failed, now or
  /// before. Does not flush `out` itself.
  bool Flush();

 private:
  bool Put(std::string_view text, bool endsRow);

  Output* out;
  Holding holding;
  TabTable table;
  TabLayout layout;
};

/// A new, empty writer on `out` with the program's settings (see TabWriter).
/// `out` must outlive the writer.
inline TabWriter NewTabWriter(Output& out) { return TabWriter(out); }

}  // namespace quillmark
