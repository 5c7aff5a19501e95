#include "report/listing.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/parallel.h"
#include "report/row_layout.h"
#include "report/tab_writer.h"
#include "todo/priority.h"
#include "todo/timestamp.h"

namespace quillmark {

namespace {

// How many records ahead of the one at hand are fetched.
constexpr size_t kAhead = 16;

// The widest cell of each of the four padded columns; `plain` is false
// when some field holds a byte the writer treats specially. `mostText`:
// the most bytes of users, paths and messages in a chunk of rows of
// ParallelRows, found here so that the rows need no pass of their own to
// size its buffers.
struct Widths {
  bool plain = true;
  size_t widest[4] = {0, 0, 0, 0};  // user, file, message, timestamp
  size_t mostText = 0;
};

// The path measured last, whose width the next records of its file share.
struct LastFile {
  std::string_view file;
  size_t width = 0;
};

// The widths of the first three cells of a row into width[]: a text the
// record found plain ASCII is as wide as it is long, any other is
// measured. False when a field holds a special byte.
bool RowWidths(const Todo& todo, LastFile* last, size_t width[3]) {
  const unsigned ascii = todo.AsciiTexts();
  const std::string_view file = todo.File();
  if (ascii & Todo::kFileAscii) {
    width[1] = file.size();
  } else if (file.data() == last->file.data() && file.size() == last->file.size()) {
    width[1] = last->width;
  } else {
    if (!PlainCellWidth(file, &width[1])) return false;
    *last = {file, width[1]};
  }
  if (ascii & Todo::kUserAscii) {
    width[0] = todo.User().size();
  } else if (!PlainCellWidth(todo.User(), &width[0])) {
    return false;
  }
  if (ascii & Todo::kMessageAscii) {
    width[2] = todo.Message().size();
  } else if (!PlainCellWidth(todo.Message(), &width[2])) {
    return false;
  }
  return true;
}

// Adds rows [begin, end), one chunk of ParallelRows, to *w; false when a
// field holds a special byte. The widths are kept in locals and stored
// once at the end: the pieces' Widths share cache lines, and a store per
// row would bounce those lines between the cores.
bool MeasureRows(const TodoList& todos, size_t begin, size_t end, Widths* w) {
  size_t widest[4];
  std::copy(w->widest, w->widest + 4, widest);
  size_t text = 0;
  LastFile last;
  for (size_t i = begin; i < end; ++i) {
    todos.Prefetch(i + kAhead);
    const Todo& todo = todos[i];
    size_t width[3];
    if (!RowWidths(todo, &last, width)) return false;
    for (int k = 0; k < 3; ++k) widest[k] = std::max(widest[k], width[k]);
    widest[3] = std::max(widest[3], LongFormSize(todo.Timestamp()));
    text += todo.User().size() + todo.File().size() + todo.Message().size();
  }
  std::copy(widest, widest + 4, w->widest);
  w->mostText = std::max(w->mostText, text);
  return true;
}

// The widest cells of all rows, measured a chunk at a time on all cores
// when there are many.
Widths Measure(const TodoList& todos, size_t pieces) {
  const size_t n = todos.size();
  const size_t rows = RowsPerChunk(n);
  std::vector<Widths> parts(pieces);
  ParallelFor((n + rows - 1) / rows, pieces, [&](size_t piece, size_t from, size_t to) {
    Widths& part = parts[piece];
    for (size_t c = from; c < to && part.plain; ++c) {
      part.plain = MeasureRows(todos, c * rows, std::min(n, (c + 1) * rows), &part);
    }
  });
  Widths all;
  for (const Widths& part : parts) {
    all.plain = all.plain && part.plain;
    for (int k = 0; k < 4; ++k) all.widest[k] = std::max(all.widest[k], part.widest[k]);
    all.mostText = std::max(all.mostText, part.mostText);
  }
  return all;
}

// The widths of the four padded columns of a plain table: each column is
// one block, all rows having the same five cells.
struct Columns {
  size_t width[4];
};

Columns ColumnsOf(const Widths& w) {
  Columns columns;
  for (int k = 0; k < 4; ++k) columns.width[k] = ColumnWidth(w.widest[k]);
  return columns;
}

// The most TABs after the cells of a row of a plain table with the columns
// `c`, with the room for the timestamp, the priority, the separator TABs
// and the LF.
size_t RowMost(const Columns& c) {
  const size_t* width = c.width;
  return MostPadding(width[0]) + MostPadding(width[1]) + MostPadding(width[2]) +
         MostPadding(width[3]) + kLongFormMax + kPriorityMax + 2;
}

// Formats rows [begin, end) of a plain table with the columns `c` at `at`;
// returns their end.
char* FormatRows(const TodoList& todos, const Columns& c, size_t begin, size_t end, char* at) {
  // The five cells by the rule of row_layout.h, written out with the
  // pointer in a local: kept in a sink that every copy of a cell's bytes
  // may overwrite as far as the compiler knows, it was stored and loaded
  // again around each copy (a fifth more instructions for the rows).
  auto put = [&at](std::string_view text) {
    // An empty view may hold no pointer at all.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  auto pad = [&at](size_t width, size_t column) {
    const size_t count = PadCount(width, column);
    std::memset(at, kPadByte, count);
    at += count;
  };
  LastFile last;
  for (size_t i = begin; i < end; ++i) {
    todos.Prefetch(i + kAhead);
    const Todo& todo = todos[i];
    // Every field was found plain when the table was measured.
    size_t width[3];
    RowWidths(todo, &last, width);
    put(todo.User());
    pad(width[0], c.width[0]);
    put(todo.File());
    pad(width[1], c.width[1]);
    put(todo.Message());
    pad(width[2], c.width[2]);
    char* stamp = at;
    at = WriteLongForm(todo.Timestamp(), at);
    pad(static_cast<size_t>(at - stamp), c.width[3]);
    at = WritePriority(todo.Priority(), at);
    *at++ = '\n';
  }
  return at;
}

// The rows of a plain table streamed out in order, formatted on all cores
// when there are many.
void StreamRows(const TodoList& todos, const Widths& w, Output& out) {
  const Columns columns = ColumnsOf(w);
  // A chunk's rows take their texts' bytes and at most RowMost more each.
  const size_t room = w.mostText + RowsPerChunk(todos.size()) * RowMost(columns);
  ParallelRows(
      todos.size(), room,
      [&](size_t begin, size_t end, char* at) {
        return FormatRows(todos, columns, begin, end, at);
      },
      [&](std::string_view rows) { out.Write(rows); });
}

// Any table, through the aligned writer, a row at a time: an escaped
// stretch opened in a row's fields ends with the row. The writer holds the
// whole table before it writes, so that running out of memory stops the
// run before its first row.
void WriteThroughWriter(const TodoList& todos, Output& out) {
  std::string row;
  TabWriter writer(out, Holding::kAll);
  for (const Todo& todo : todos) {
    row.clear();
    AppendRow(todo, &row);
    writer.WriteRow(row);
  }
  writer.WriteRow("\n");
  writer.Flush();
}

}  // namespace

void WriteListing(const TodoList& todos, Output& out) {
  const Widths widths = Measure(todos, RowPieces(todos.size()));
  if (!widths.plain) {
    WriteThroughWriter(todos, out);
    return;
  }
  StreamRows(todos, widths, out);
  out.Write("\n");
}

void AppendRow(const Todo& todo, std::string* out) {
  out->append(todo.User());
  out->push_back('\t');
  out->append(todo.File());
  out->push_back('\t');
  out->append(todo.Message());
  out->push_back('\t');
  AppendLongForm(todo.Timestamp(), out);
  out->push_back('\t');
  AppendPriority(todo.Priority(), out);
  out->push_back('\n');
}

}  // namespace quillmark
