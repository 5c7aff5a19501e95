// Fuzzes the aligned column writer.
//
// Input: one byte C, then C % 16 cut offsets of two bytes each, then the
// text. The text is written once and flushed, and written again in the
// pieces that the cuts give and flushed, by a writer that flushes where
// the layout allows and by one that holds all until the end. When C & 16
// is set, a cut just after an LF or an FF ends a row: the piece before it
// is written with WriteRow, in every write. Checks:
//   - all give the same bytes: cuts and holding never change the layout;
//   - no text is lost or added: the output without TABs is the text
//     without TABs and, outside escaped stretches (0xFF ... 0xFF, or up to
//     the end of a row), without VT and with FF turned into LF;
//   - the output is what reference::TabWriterOutput (tests/testing/
//     writer_model), a direct reading of the layout rules, gives.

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
#include "testing/first_difference.h"
#include "testing/writer_model.h"

namespace {

constexpr unsigned char kEscape = 0xFF;

// `text` without TABs, and without VT and with FF turned into LF outside
// escaped stretches, which end at a 0xFF or just before one of `rowEnds`:
// what the output holds without its TABs (it has no VT or FF but those of
// stretches).
std::string Stripped(std::string_view text, const std::vector<size_t>& rowEnds) {
  std::string out;
  bool escaped = false;
  size_t nextRowEnd = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (nextRowEnd < rowEnds.size() && rowEnds[nextRowEnd] == i) {
      escaped = false;
      ++nextRowEnd;
    }
    if (c == kEscape) escaped = !escaped;
    if (c == '\t') continue;
    if (!escaped && c == '\v') continue;
    out.push_back(!escaped && c == '\f' ? '\n' : static_cast<char>(c));
  }
  return out;
}

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  %zu bytes vs %zu bytes\n", what, a.size(), b.size());
  std::fprintf(stderr, "  first difference at byte %zu\n", testing_util::FirstDifference(a, b));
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
  // The cuts that end rows, and where the text is cut for the one write
  // of each row.
  std::vector<size_t> rowCuts, rowEnds;
  if (data[0] & 16) {
    for (size_t at : cuts) {
      if (at == 0 || (text[at - 1] != '\n' && text[at - 1] != '\f')) continue;
      if (!rowCuts.empty() && rowCuts.back() == at) continue;
      rowCuts.push_back(at);
      rowEnds.push_back(at - 1);
    }
  }
  // Writes the text cut at `at`, the pieces that end at a row end as rows.
  auto write = [&](const std::vector<size_t>& at, quillmark::Output& out,
                   quillmark::Holding holding) {
    quillmark::TabWriter writer(out, holding);
    size_t from = 0;
    for (size_t cut : at) {
      const std::string_view piece = text.substr(from, cut - from);
      if (std::binary_search(rowCuts.begin(), rowCuts.end(), cut)) {
        writer.WriteRow(piece);
      } else {
        writer.Write(piece);
      }
      from = cut;
    }
    writer.Write(text.substr(from));
    writer.Flush();
  };

  quillmark::Output whole;
  write(rowCuts, whole, quillmark::Holding::kTable);
  quillmark::Output pieces;
  write(cuts, pieces, quillmark::Holding::kTable);
  if (pieces.text() != whole.text()) {
    Fail("cut writes differ from one write", pieces.text(), whole.text());
  }
  quillmark::Output held;
  write(cuts, held, quillmark::Holding::kAll);
  if (held.text() != whole.text())
    Fail("a writer that holds all differs", held.text(), whole.text());

  std::string kept = whole.text();
  kept.erase(std::remove(kept.begin(), kept.end(), '\t'), kept.end());
  const std::string want = Stripped(text, rowEnds);
  if (kept != want) Fail("text lost or added", kept, want);

  const std::string model = reference::TabWriterOutput(text, rowEnds);
  if (whole.text() != model) Fail("layout differs from the rules", whole.text(), model);
  return 0;
}
