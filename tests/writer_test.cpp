#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "report/row_layout.h"
#include "report/tab_writer.h"
#include "test_util.h"
#include "testing/first_difference.h"
#include "testing/writer_model.h"

namespace {

using quillmark::NewTabWriter;
using quillmark::Output;
using quillmark::TabLayout;
using quillmark::TabTable;
using quillmark::TabWriter;
using testing_util::ShowBytes;

// A sink of LayOutRow that writes at `at`, into a buffer known to have
// room for all that is put.
struct BufferSink {
  char* at;

  void Put(std::string_view text) {
    // An empty view may hold no pointer at all.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  void Pad(size_t count) {
    std::memset(at, quillmark::kPadByte, count);
    at += count;
  }
};

// Writes `pieces` one Write each, then flushes; returns what reached the
// Output.
std::string WriteAll(const std::vector<std::string_view>& pieces) {
  Output out;
  TabWriter w = NewTabWriter(out);
  for (std::string_view piece : pieces) EXPECT_TRUE(w.Write(piece)) << ShowBytes(piece);
  EXPECT_TRUE(w.Flush());
  // The flush empties the writer: a second one adds nothing.
  const std::string text = out.text();
  EXPECT_TRUE(w.Flush());
  EXPECT_EQ(ShowBytes(text), ShowBytes(out.text()));
  return text;
}

struct Case {
  std::string in;
  std::string want;
};

// Adjacent literals keep a hex escape from swallowing the letters after it.
const std::vector<Case> kCases = {
    // A flush of an empty writer writes nothing.
    {"", ""},
    // Columns widen to the widest cell of their block.
    {"a\tbbbbbbbbbb\tend\nccccccc\t\tx\nno tabs here\ndd\tz\n",
     "a\tbbbbbbbbbb\tend\nccccccc\t\t\tx\nno tabs here\ndd\tz\n"},
    // A line with fewer cells splits the block of column 1.
    {"a\tb\tc\naa\tlast\na\tbbbbbbbbb\tc\n", "a\tb\tc\naa\tlast\na\tbbbbbbbbb\tc\n"},
    // Without it, b and bbbbbbbbb share a block of column 1.
    {"a\tb\tc\na\tbbbbbbbbb\tc\n", "a\tb\t\tc\na\tbbbbbbbbb\tc\n"},
    // A bare LF is written as a bare LF and ends every block.
    {"\n", "\n"},
    {"\n\n", "\n\n"},
    {"aaaaaaaaa\tb\n\nc\td\n", "aaaaaaaaa\tb\n\nc\td\n"},
    {"aaaaaaaaa\tb\nc\td\n", "aaaaaaaaa\tb\nc\t\td\n"},
    // Empty columns are 1 wide, rounded to 8.
    {"\t\tz\n\tq\n", "\t\tz\n\tq\n"},
    {"\t\t\n", "\t\t\n"},
    // Text after the last LF gets no LF.
    {"a\tb", "a\tb"},
    {"no tabs", "no tabs"},
    {"x\ty\naaaaaaaaa\tb", "x\t\ty\naaaaaaaaa\tb"},
    // A TAB at the very end makes no last cell: its cell is the last one.
    {"a\t", "a"},
    {"aaaaaaaaa\tb\nc\t", "aaaaaaaaa\tb\nc"},
    // Rounding: a widest cell of 7 gives 8, of 8 gives 16, of 16 gives 24.
    {"abcdefg\tx\nab\ty\n", "abcdefg\tx\nab\ty\n"},
    {"abcdefgh\tx\nab\ty\n", "abcdefgh\tx\nab\t\ty\n"},
    {"abcdefghijklmnop\tx\nab\ty\n", "abcdefghijklmnop\tx\nab\t\t\ty\n"},
    // Widths count UTF-8 characters, not bytes and not display columns.
    {"ééééééé\tx\nab\ty\n", "ééééééé\tx\nab\ty\n"},
    {"中中中中中中中中\tx\nab\ty\n", "中中中中中中中中\tx\nab\t\ty\n"},
    {"😀😀😀😀😀😀😀\tx\nab\ty\n", "😀😀😀😀😀😀😀\tx\nab\ty\n"},
    // Each byte of an invalid sequence counts one: stray continuation bytes,
    // lead bytes without continuation, surrogates, overlong forms, code
    // points above U+10FFFF.
    {"\x80\x80\x80\x80\x80\x80\x80\x80\tx\nab\ty\n",
     "\x80\x80\x80\x80\x80\x80\x80\x80\tx\nab\t\ty\n"},
    {"\xC3\xC3\xC3\xC3\xC3\xC3\xC3\tx\nab\ty\n", "\xC3\xC3\xC3\xC3\xC3\xC3\xC3\tx\nab\ty\n"},
    {"\xED\xA0\x80\xED\xA0\x80\xC0\xAF\tx\nab\ty\n",
     "\xED\xA0\x80\xED\xA0\x80\xC0\xAF\tx\nab\t\ty\n"},
    {"\xF4\x90\x80\x80\xF4\x90\x80\x80\tx\nab\ty\n",
     "\xF4\x90\x80\x80\xF4\x90\x80\x80\tx\nab\t\ty\n"},
    {"abcdef\xC3\xA9\xC3\tx\nab\ty\n", "abcdef\xC3\xA9\xC3\tx\nab\t\ty\n"},
    // VT acts as TAB and comes out as TAB.
    {"a\vb\n", "a\tb\n"},
    {"aaaaaaaaa\vb\nc\td\n", "aaaaaaaaa\tb\nc\t\td\n"},
    // FF ends the line, comes out as LF, and ends the table.
    {"a\f", "a\n"},
    {"\f\f", "\n\n"},
    {"aaaaaaaaa\tb\fc\td\n", "aaaaaaaaa\tb\nc\td\n"},
    {"aaaaaaaaa\tb\fc\td", "aaaaaaaaa\tb\nc\td"},
    // An escaped stretch: x, a, TAB and b make one cell of width 4, then y.
    {"x\xFF"
     "a\tb\xFF\ty\n",
     "x\xFF"
     "a\tb\xFF\ty\n"},
    // x, a, b, c, TAB, d and e: 7 wide, so z gets one TAB.
    {"x\xFF"
     "abc\td\xFF"
     "e\ty\nz\tw\n",
     "x\xFF"
     "abc\td\xFF"
     "e\ty\nz\tw\n"},
    {"\xFF\xFF\tb\nabcdefgh\tc\n", "\xFF\xFF\t\tb\nabcdefgh\tc\n"},
    // Inside a stretch neither LF nor FF ends the line.
    {"a\xFF\n\xFF\tb\n", "a\xFF\n\xFF\tb\n"},
    {"a\xFF\f\xFF"
     "b\n",
     "a\xFF\f\xFF"
     "b\n"},
    // A stretch still open at the flush ends there, in the last cell.
    {"xxxxxxxxx\ty\nab\t\xFF"
     "c\td\ne",
     "xxxxxxxxx\ty\nab\t\t\xFF"
     "c\td\ne"},
    {"\xFF", "\xFF"},
    {"a\t\xFF", "a\t\xFF"},
    // "<", "&" and CR are plain text.
    {"<b>&amp;\tx\n\r\ty\n", "<b>&amp;\tx\n\r\t\ty\n"},
};

TEST(WriterTest, Cases) {
  for (const Case& c : kCases) {
    EXPECT_EQ(ShowBytes(c.want), ShowBytes(WriteAll({c.in}))) << ShowBytes(c.in);
    // The model the random texts are checked against reads these the same.
    EXPECT_EQ(ShowBytes(c.want), ShowBytes(reference::TabWriterOutput(c.in))) << ShowBytes(c.in);
    // A writer that holds all writes nothing before the flush, and then the
    // same bytes.
    Output out;
    TabWriter w(out, quillmark::Holding::kAll);
    EXPECT_TRUE(w.Write(c.in));
    EXPECT_EQ("", out.text()) << ShowBytes(c.in);
    EXPECT_TRUE(w.Flush());
    EXPECT_EQ(ShowBytes(c.want), ShowBytes(out.text())) << ShowBytes(c.in) << ", held whole";
  }
}

TEST(WriterTest, WritesMayCutAnywhere) {
  for (const Case& c : kCases) {
    std::string_view in = c.in;
    const std::string want = ShowBytes(c.want);
    for (size_t i = 0; i <= in.size(); ++i) {
      EXPECT_EQ(want, ShowBytes(WriteAll({in.substr(0, i), in.substr(i)})))
          << ShowBytes(c.in) << " cut at " << i;
      if (in.size() > 40) continue;
      for (size_t j = i; j <= in.size(); ++j) {
        EXPECT_EQ(want, ShowBytes(WriteAll({in.substr(0, i), in.substr(i, j - i), in.substr(j)})))
            << ShowBytes(c.in) << " cut at " << i << " and " << j;
      }
    }
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < in.size(); ++i) bytes.push_back(in.substr(i, 1));
    EXPECT_EQ(want, ShowBytes(WriteAll(bytes))) << ShowBytes(c.in) << " byte by byte";
  }
}

TEST(WriterTest, StretchEndsWithItsRow) {
  struct RowCase {
    std::vector<std::string> rows;  // each written with WriteRow
    std::string want;
  };
  const RowCase kRowCases[] = {
      // A lone 0xFF takes in the rest of its row only; the rows after it
      // are laid out as ever (as one Write, all of it would be one cell).
      {{"x\xFF"
        "y\tz\n",
        "d\te\n", "dddddddddd\tf\n"},
       "x\xFF"
       "y\tz\nd\t\te\ndddddddddd\tf\n"},
      // Opened in a later cell, the stretch ends that row's last cell.
      {{"ab\t\xFF"
        "c\td\n",
        "xxxxxxxxx\ty\n"},
       "ab\t\t\xFF"
       "c\td\nxxxxxxxxx\ty\n"},
      // A row ended by FF: the stretch ends, the FF ends the line and the
      // table.
      {{"a\xFF"
        "b\tc\f",
        "aaaaaaaaa\td\n", "e\tf\n"},
       "a\xFF"
       "b\tc\naaaaaaaaa\td\ne\t\tf\n"},
      // 0xFF bytes that pair up within the row are laid out as by Write,
      // even around an LF.
      {{"a\xFF\n\xFF\tb\n", "cccccccccc\td\n"}, "a\xFF\n\xFF\t\tb\ncccccccccc\td\n"},
      {{"x\xFF"
        "a\tb\xFF\ty\n",
        "zzzzzzzzzz\tw\n"},
       "x\xFF"
       "a\tb\xFF\t\ty\nzzzzzzzzzz\tw\n"},
      // Three in a row: the third opens a stretch that ends with the row.
      {{"\xFF"
        "a\xFF\tb\xFF"
        "c\td\n",
        "eeeeeeeee\tf\n"},
       "\xFF"
       "a\xFF\t\tb\xFF"
       "c\td\neeeeeeeee\tf\n"},
  };
  for (const RowCase& c : kRowCases) {
    std::string in;
    for (const std::string& row : c.rows) in += row;
    std::vector<size_t> rowEnds;
    EXPECT_EQ(ShowBytes(c.want),
              ShowBytes(reference::TabWriterOutput(reference::JoinRows(c.rows, &rowEnds), rowEnds)))
        << ShowBytes(in);
    // Each row whole, and each cut in two with only its end as a row.
    for (size_t cutRow = 0; cutRow < c.rows.size(); ++cutRow) {
      for (size_t at = 0; at < c.rows[cutRow].size(); ++at) {
        Output out;
        TabWriter w = NewTabWriter(out);
        for (size_t r = 0; r < c.rows.size(); ++r) {
          std::string_view row = c.rows[r];
          if (r == cutRow) {
            EXPECT_TRUE(w.Write(row.substr(0, at)));
            row.remove_prefix(at);
          }
          EXPECT_TRUE(w.WriteRow(row));
        }
        EXPECT_TRUE(w.Flush());
        EXPECT_EQ(ShowBytes(c.want), ShowBytes(out.text()))
            << ShowBytes(in) << " row " << cutRow << " cut at " << at;
      }
    }
  }
}

TEST(WriterTest, FlushesAfterLineWithoutTabAndAfterFormFeed) {
  Output out;
  TabWriter w = NewTabWriter(out);
  EXPECT_TRUE(w.Write("a\tb\n"));
  EXPECT_EQ("", out.text());  // the line's column may still widen
  EXPECT_TRUE(w.Write("ccccccccc\n"));
  EXPECT_EQ("a\tb\nccccccccc\n", out.text());
  EXPECT_TRUE(w.Write("d\te\fx\ty"));
  EXPECT_EQ("a\tb\nccccccccc\nd\te\n", out.text());
  // Each of those flushes emptied the writer: only "x\ty" is still held.
  EXPECT_TRUE(w.Flush());
  EXPECT_EQ("a\tb\nccccccccc\nd\te\nx\ty", out.text());
  // A second flush finds nothing held.
  EXPECT_TRUE(w.Flush());
  EXPECT_EQ("a\tb\nccccccccc\nd\te\nx\ty", out.text());
}

TEST(WriterTest, FailingOutput) {
  QUILLMARK_SKIP_ON_WINDOWS("an Output writes to the standard streams alone");
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  {
    Output out(fd);
    TabWriter w = NewTabWriter(out);
    // More than the Output buffers, so the flush reaches the descriptor.
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(w.Write("cell\tvalue\n"));
    EXPECT_FALSE(w.Flush());
    EXPECT_EQ("no space left on device", quillmark::ErrorText(out.error()));
    // The Output stays failed: a write that flushes reports it, and so does
    // every flush after it.
    EXPECT_FALSE(w.Write("a\tb\nno tab\nc\td"));
    EXPECT_FALSE(w.Flush());
    EXPECT_EQ("no space left on device", quillmark::ErrorText(out.error()));
  }
  close(fd);
}

TEST(WriterTest, CellWidth) {
  struct WidthCase {
    std::string text;
    size_t want;
  };
  const WidthCase kWidths[] = {
      {"", 0},
      {"abc", 3},
      {"a\tb", 3},
      {"0123456789abcdefghij", 20},  // past the eight-byte fast path
      {"é", 1},
      {"0123456789é", 11},
      {"中😀", 2},
      {"\xC3", 1},
      {"\xE4\xB8", 2},          // a sequence cut short
      {"\xC0\xAF", 2},          // overlong
      {"\xED\xA0\x80", 3},      // surrogate
      {"\xF4\x90\x80\x80", 4},  // above U+10FFFF
      {"\xFF", 0},
      {"\xFF"
       "a\xFF",
       1},
      {"\xC3\xFF\xA9", 2},  // the escape byte splits what is around it
  };
  for (const WidthCase& c : kWidths)
    EXPECT_EQ(c.want, quillmark::CellWidth(c.text)) << ShowBytes(c.text);

  // PlainCellWidth refuses exactly the texts with a special byte (TAB, VT,
  // LF, FF, 0xFF) and gives CellWidth for the others: on these cases, and on
  // each with every special byte, and bytes that are not, put at every
  // position.
  auto check = [](const std::string& text) {
    size_t width = 12345;
    const bool plain = quillmark::PlainCellWidth(text, &width);
    const bool special =
        text.find_first_of(std::string_view("\t\v\n\f\xFF", 5)) != std::string::npos;
    EXPECT_EQ(!special, plain) << ShowBytes(text);
    if (plain) {
      EXPECT_EQ(quillmark::CellWidth(text), width) << ShowBytes(text);
    }
  };
  for (const WidthCase& c : kWidths) {
    check(c.text);
    const std::string padded = "0123456789" + c.text + "abcdefghijklmnop";
    check(padded);
    for (char special : {'\t', '\v', '\n', '\f', '\xFF', '\r', '\x0D', '\x01'}) {
      for (size_t at = 0; at <= padded.size(); ++at) {
        std::string text = padded;
        text.insert(at, 1, special);
        check(text);
      }
    }
  }
}

TEST(WriterTest, ScannerSplitsCellsAndLines) {
  TabTable table;
  const std::string in = "a\tbb\v\xC3\xA9\nc";
  EXPECT_EQ(in.size(), table.Take(in));
  EXPECT_FALSE(table.flushDue());
  table.Finish();
  ASSERT_EQ(2u, table.lineCount());
  EXPECT_EQ(0u, table.firstCell(0));
  EXPECT_EQ(3u, table.endCell(0));
  EXPECT_EQ(3u, table.firstCell(1));
  ASSERT_EQ(4u, table.endCell(1));
  EXPECT_EQ("a", table.cellText(0));
  EXPECT_EQ("bb", table.cellText(1));
  EXPECT_EQ("\xC3\xA9", table.cellText(2));
  EXPECT_EQ("c", table.cellText(3));
  EXPECT_EQ(1u, table.cellWidth(0));
  EXPECT_EQ(2u, table.cellWidth(1));

  // The scan stops right after a line end that calls for a flush.
  table.Clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(2u, table.Take("x\ny\tz\n"));
  EXPECT_TRUE(table.flushDue());
  table.Clear();
  EXPECT_EQ(4u, table.Take("y\tz\fw"));
  EXPECT_TRUE(table.flushDue());

  // A cell cut inside a UTF-8 sequence gets its width once it is complete.
  table.Clear();
  EXPECT_EQ(2u, table.Take("\xE4\xB8"));
  EXPECT_EQ(3u, table.Take("\xAD\tq"));
  table.Finish();
  ASSERT_EQ(2u, table.endCell(0));
  EXPECT_EQ("\xE4\xB8\xAD", table.cellText(0));
  EXPECT_EQ(1u, table.cellWidth(0));
}

TEST(WriterTest, LayoutOfScannedTable) {
  TabTable table;
  const std::string in = "a\tbbbbbbbbbb\tend\nccccccc\t\tx\ndd\tz";
  table.Take(in);
  table.Finish();
  Output out;
  TabLayout layout;
  EXPECT_TRUE(layout.Write(table, out));
  EXPECT_EQ(ShowBytes("a\tbbbbbbbbbb\tend\nccccccc\t\t\tx\ndd\tz"), ShowBytes(out.text()));
  // Laying out the same table again gives the same bytes: no state is kept.
  EXPECT_TRUE(layout.Write(table, out));
  EXPECT_EQ(ShowBytes("a\tbbbbbbbbbb\tend\nccccccc\t\t\tx\ndd\tz"
                      "a\tbbbbbbbbbb\tend\nccccccc\t\t\tx\ndd\tz"),
            ShowBytes(out.text()));
}

TEST(WriterTest, AgreesWithPlainModel) {
  const char* const kPieces[] = {"a",  "bb", "ccccccc", "dddddddd", "\t",       "\t",
                                 "\t", "\v", "\n",      "\n",       "\f",       "\xFF",
                                 "é",  "中", "\xC3",    "\x80",     "\xE4\xB8", " "};
  const size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::mt19937 random(20160513);
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    const size_t pieces = random() % 60;
    for (size_t i = 0; i < pieces; ++i) in += kPieces[random() % kPieceCount];
    std::vector<std::string_view> writes;
    std::string_view rest = in;
    while (!rest.empty()) {
      size_t n = std::min<size_t>(rest.size(), random() % 12);
      writes.push_back(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(ShowBytes(reference::TabWriterOutput(in)), ShowBytes(WriteAll(writes)))
        << ShowBytes(in);
    // The same writes, those that end in a line end now and then as rows.
    Output out;
    TabWriter w = NewTabWriter(out);
    std::vector<size_t> rowEnds;
    size_t at = 0;
    for (std::string_view piece : writes) {
      at += piece.size();
      if (!piece.empty() && (piece.back() == '\n' || piece.back() == '\f') && random() % 2 == 0) {
        w.WriteRow(piece);
        rowEnds.push_back(at - 1);
      } else {
        w.Write(piece);
      }
    }
    w.Flush();
    EXPECT_EQ(ShowBytes(reference::TabWriterOutput(in, rowEnds)), ShowBytes(out.text()))
        << ShowBytes(in) << ", " << rowEnds.size() << " rows";
  }
}

TEST(WriterTest, RowLayoutPadsToTheTabStopAfterTheColumn) {
  // On a display with a tab stop every 8 columns, the TABs after a cell
  // take it to the first stop at least one column past its column's widest
  // cell: found here by moving a cursor TAB by TAB. The listing sizes its
  // buffers by MostPadding, so no cell may get more.
  for (size_t widest = 0; widest <= 40; ++widest) {
    const size_t column = quillmark::ColumnWidth(widest);
    const size_t stop = (widest + 1 + 7) / 8 * 8;
    for (size_t width = 0; width <= widest; ++width) {
      const size_t tabs = quillmark::PadCount(width, column);
      size_t cursor = width;
      for (size_t t = 0; t < tabs; ++t) cursor = cursor / 8 * 8 + 8;
      EXPECT_EQ(stop, cursor) << "width " << width << ", widest " << widest;
      EXPECT_GE(tabs, 1u) << "width " << width << ", widest " << widest;
      EXPECT_LE(tabs, quillmark::MostPadding(column)) << "width " << width << ", widest " << widest;
      EXPECT_EQ(tabs, quillmark::PaddingTabs(width, widest));
    }
  }

  // Whole rows into a buffer, as the listing writes them: every cell but
  // the last padded to its column, the last as it is, an LF if the row ended.
  struct RowCase {
    std::vector<std::string> cells;
    std::vector<size_t> widest;  // of each padded column
    bool ended;
    std::string want;
  };
  const RowCase kRows[] = {
      {{}, {}, true, "\n"},
      {{}, {}, false, ""},
      {{"last cell of any width"}, {}, true, "last cell of any width\n"},
      {{"a", "bb", "c"}, {9, 2}, true, "a\t\tbb\tc\n"},
      {{"", "x"}, {0}, true, "\tx\n"},
      {{"abcdefg", "x"}, {7}, false, "abcdefg\tx"},
      {{"abcdefgh", "x"}, {8}, false, "abcdefgh\tx"},
      {{"ab", "x"}, {8}, true, "ab\t\tx\n"},
      // Widths are the callers': three bytes of one character count one.
      {{"\xe4\xb8\xad", "x"}, {7}, true, "\xe4\xb8\xad\tx\n"},
  };
  for (const RowCase& c : kRows) {
    std::vector<size_t> columns;
    size_t room = 1;
    for (size_t widest : c.widest) {
      columns.push_back(quillmark::ColumnWidth(widest));
      room += quillmark::MostPadding(columns.back());
    }
    for (const std::string& cell : c.cells) room += cell.size();
    std::string buffer(room, '?');
    BufferSink sink{buffer.data()};
    quillmark::LayOutRow(c.cells.size(), columns.data(), c.ended, sink,
                         [&](size_t k, BufferSink& s) {
                           s.Put(c.cells[k]);
                           return quillmark::CellWidth(c.cells[k]);
                         });
    const size_t written = static_cast<size_t>(sink.at - buffer.data());
    ASSERT_LE(written, room) << ShowBytes(c.want);
    EXPECT_EQ(ShowBytes(c.want), ShowBytes(buffer.substr(0, written)));
  }
}

TEST(WriterTest, CellsAndPaddingLongerThanAPieceOfOutput) {
  // The layout hands its bytes on in pieces of kIoChunk: a cell longer than
  // a piece, padding that fills several, and cells that end just before,
  // at and just after a piece's end all come out whole and in order.
  const size_t chunk = quillmark::kIoChunk;
  const std::vector<std::string> kTexts = {
      std::string(3 * chunk, 'w') + "\tend\na\tb\nc\td\n",
      std::string(chunk - 1, 'x') + "\ty\n" + std::string(chunk, 'z') + "\tq\n" + "r\ts",
      "p\t" + std::string(chunk + 1, 'm') + "\tn\n" + std::string(8 * chunk + 3, 'k') + "\tl\no",
  };
  for (const std::string& text : kTexts) {
    const std::string want = reference::TabWriterOutput(text);
    for (bool holdAll : {false, true}) {
      Output out;
      TabWriter w(out, holdAll ? quillmark::Holding::kAll : quillmark::Holding::kTable);
      EXPECT_TRUE(w.Write(text));
      EXPECT_TRUE(w.Flush());
      EXPECT_EQ(std::string::npos, testing_util::FirstDifference(want, out.text()))
          << text.size() << " bytes in, " << out.text().size() << " out, want " << want.size();
    }
  }
}

}  // namespace
