#pragma once

// How a row of an aligned table is laid out, once its columns are known:
// its cells are written in order, each but the last followed by the TABs
// that take it to the first tab stop (every 8 columns) at or after the end
// of its column, which is one wider than the column's widest cell; the
// last cell belongs to no column and is never padded.
//
// Both tables of the reports take the rule from here: the column writer
// (report/tab_writer.h), which finds the columns of any text, lays its rows
// out with LayOutRow; the `parse` listing (report/listing.h), which
// measures its four padded columns first and formats its rows on all
// cores, writes its five fixed cells by ColumnWidth and PadCount. So the
// two cannot pad a cell differently.
//
//   const size_t columns[] = {ColumnWidth(9)};   // 10: padded to 16
//   LayOutRow(2, columns, true, sink, [&](size_t k, Sink& s) {
//     s.Put(k == 0 ? "user" : "last");
//     return size_t{4};
//   });   // "user\t\tlast\n", with sink.Put(text) and sink.Pad(count)

#include <algorithm>
#include <cstddef>

namespace quillmark {

/// The program's settings: a tab stop every 8 columns, a column one wider
/// than its widest cell and at least 0 wide, padding with TABs.
inline constexpr size_t kTabWidth = 8;
inline constexpr size_t kCellPadding = 1;
inline constexpr size_t kMinColumnWidth = 0;
inline constexpr char kPadByte = '\t';

/// The width of a column whose widest cell is `widest` wide.
constexpr size_t ColumnWidth(size_t widest) {
  return std::max(widest + kCellPadding, kMinColumnWidth);
}

/// The TABs after a cell `width` wide in a column `column` wide (a
/// ColumnWidth, so never less than `width` + 1): up to the first tab stop
/// at or after the column's end.
constexpr size_t PadCount(size_t width, size_t column) {
  const size_t stop = (column + kTabWidth - 1) / kTabWidth * kTabWidth;
  return (stop - width + kTabWidth - 1) / kTabWidth;
}

/// The TABs after a cell `width` wide in a column whose widest cell is
/// `widest` wide.
constexpr size_t PaddingTabs(size_t width, size_t widest) {
  return PadCount(width, ColumnWidth(widest));
}

/// The most TABs after any cell of a column `column` wide: those after an
/// empty one.
constexpr size_t MostPadding(size_t column) { return PadCount(0, column); }

/// Lays out one row of `cells` cells into `sink` (whose Put(text) appends
/// text and Pad(count) count TABs), followed by an LF when
/// `ended` (a row still in progress at a flush gets none). putCell(k, sink)
/// puts the text of cell k and returns its width (CellWidth of
/// report/tab_writer.h; unused for the last cell); columns[k] is the width
/// of column k, for k below cells - 1.
template <typename Sink, typename PutCell>
inline void LayOutRow(size_t cells, const size_t* columns, bool ended, Sink& sink,
                      PutCell&& putCell) {
  if (cells > 0) {
    for (size_t k = 0; k + 1 < cells; ++k) sink.Pad(PadCount(putCell(k, sink), columns[k]));
    putCell(cells - 1, sink);
  }
  if (ended) sink.Put("\n");
}

}  // namespace quillmark
