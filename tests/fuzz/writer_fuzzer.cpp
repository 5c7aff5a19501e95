// Fuzzes the aligned column writer.
//
// Input: one byte C, then C % 16 cut offsets of two bytes each, then the
// text. The text is written once and flushed, and written again in the
// pieces that the cuts give and flushed. Checks:
//   - both give the same bytes: cuts never change the layout;
//   - no text is lost or added: the output without its padding TABs is the
//     text without TAB and VT, with FF turned into LF, except inside escaped
//     stretches (0xFF ... 0xFF), which pass unchanged;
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

  const std::string model = reference::TabWriterOutput(text);
  if (whole.text() != model) Fail("layout differs from the rules", whole.text(), model);
  return 0;
}
