#include "report/listing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/output.h"
#include "report/tab_writer.h"
#include "testing/first_difference.h"
#include "todo/timestamp.h"

namespace {

using quillmark::StoredTodo;
using quillmark::Timestamp;
using quillmark::Todo;
using testing_util::FirstDifference;

// The listing as the aligned writer lays out the rows, each written as a
// row: the definition that WriteListing's streaming path must reproduce.
std::string ThroughWriter(const std::vector<Todo>& todos) {
  quillmark::Output out;
  quillmark::TabWriter writer = quillmark::NewTabWriter(out);
  for (const Todo& todo : todos) {
    std::string row;
    quillmark::AppendRow(todo, &row);
    writer.WriteRow(row);
  }
  writer.WriteRow("\n");
  writer.Flush();
  return out.text();
}

std::string Listing(const std::vector<Todo>& todos) {
  quillmark::Output out;
  quillmark::WriteListing(quillmark::TodoList::Of(todos), out);
  return out.text();
}

TEST(ParseTest, ListingMatchesTheWriter) {
  quillmark::TextStorage texts;  // the records' users and messages
  // clang-format off
  const std::vector<std::string> kPlain = {
      "", "a", "dev", "bob", "x", "exactly8", "sixteen-chars-xx", "caf\xc3\xa9", "caf\xe9",
      "\xe9\xe9", "\xe2\x82\xac\xe2\x82\xac",
      "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
      "d\xc3", "a b  c", "a/b/c.cc", "src/very/long/path/name/file.cc"};
  // clang-format on
  // Bytes the writer treats specially send the listing down the writer.
  const std::vector<std::string> kSpecial = {"x\ty", "v\vw", "f\fg", "\377esc\377", "\377odd"};
  const std::string kWidest = "a-user-name-longer-than-all-others";
  struct Size {
    size_t most;  // records in a table: up to this many, or exactly when big
    bool big;
    int rounds;
  };
  // Small tables, and tables big enough to be measured and formatted in
  // pieces on several threads.
  const Size kSizes[] = {{8, false, 300}, {150000, true, 2}};
  std::mt19937 rng(7);
  auto plain = [&] { return std::string_view(kPlain[rng() % kPlain.size()]); };
  // Whole seconds in the years 0000 to 9999, and a fraction now and then.
  std::uniform_int_distribution<int64_t> seconds(-62167219200, 253402300799);
  for (const Size& size : kSizes) {
    for (int round = 0; round < size.rounds; ++round) {
      const size_t count = size.big ? size.most : rng() % (size.most + 1);
      std::vector<Todo> todos;
      for (size_t i = 0; i < count; ++i) {
        const Timestamp t{seconds(rng),
                          rng() % 4 == 0 ? static_cast<int32_t>(rng() % 1000000000) : 0};
        todos.push_back(
            StoredTodo(texts, plain(), plain(), plain(), t, static_cast<int64_t>(rng() % 10)));
      }
      // The widest cell once, in any piece of the work.
      if (count > 0 && round % 2 == 0) {
        Todo& at = todos[rng() % count];
        at = StoredTodo(texts, kWidest, at.File(), at.Message(), at.Timestamp(), at.Priority());
      }
      const std::string what = std::to_string(count) + " records, round " + std::to_string(round);
      std::string want = ThroughWriter(todos), got = Listing(todos);
      ASSERT_EQ(std::string::npos, FirstDifference(want, got)) << what;
      if (count == 0) continue;
      // A special byte in any field of any record.
      Todo& at = todos[rng() % count];
      const std::string_view special = kSpecial[rng() % kSpecial.size()];
      switch (rng() % 3) {
        case 0:
          at = StoredTodo(texts, special, at.File(), at.Message(), at.Timestamp(), at.Priority());
          break;
        case 1:
          at = StoredTodo(texts, at.User(), special, at.Message(), at.Timestamp(), at.Priority());
          break;
        default:
          at = StoredTodo(texts, at.User(), at.File(), special, at.Timestamp(), at.Priority());
          break;
      }
      want = ThroughWriter(todos);
      got = Listing(todos);
      ASSERT_EQ(std::string::npos, FirstDifference(want, got)) << what << ", special byte";
    }
  }
}

TEST(ParseTest, StrayEscapeByteStaysInItsRow) {
  quillmark::TextStorage texts;  // the records' users and messages
  // Rows of equal widths are laid out alike whichever block they fall in,
  // so a stray 0xFF must change its own row and no other. Two strays far
  // apart once made one cell of all the rows between them, and the rows
  // after padded to its width: the listing grew with the square of its
  // length.
  const Timestamp t{1463165640, 0};
  for (size_t n : {1000, 4000}) {
    std::vector<Todo> plain, stray;
    std::vector<size_t> strayRows;
    for (size_t i = 0; i < n; ++i) {
      const bool odd = i == n / 4 || i == 3 * n / 4;
      plain.push_back(StoredTodo(texts, "dev", "src/a.cc", "fix it", t, 2));
      stray.push_back(StoredTodo(texts, "dev", "src/a.cc", odd ? "fix\377it" : "fix it", t, 2));
      if (odd) strayRows.push_back(i);
    }
    const std::string want = Listing(plain), got = Listing(stray);
    // The heading-free listing: one line per row, then the empty row.
    auto lines = [](const std::string& text) {
      std::vector<std::string> out;
      for (size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) {
        out.push_back(text.substr(at, lf - at));
      }
      return out;
    };
    const std::vector<std::string> wantLines = lines(want), gotLines = lines(got);
    ASSERT_EQ(wantLines.size(), gotLines.size()) << n << " rows";
    ASSERT_LT(got.size(), want.size() + 100) << n << " rows";
    for (size_t i = 0; i < wantLines.size(); ++i) {
      if (i == strayRows[0] || i == strayRows[1]) {
        // The stretch runs to the end of its row and takes in the cells
        // after it, unpadded.
        EXPECT_EQ("dev\tsrc/a.cc\tfix\377it\t2016-05-13 18:54:00 +0000 UTC\t2", gotLines[i]);
      } else {
        EXPECT_EQ(wantLines[i], gotLines[i]) << "row " << i << " of " << n;
      }
    }
  }
}

TEST(ParseTest, ListingOfYearsOutsideFourDigits) {
  quillmark::TextStorage texts;  // the records' users and messages
  // Files give only the years 0000 to 9999, whose long form is 29 bytes;
  // other times make a wider timestamp column, "-0001-12-31 ..." or
  // "10000-01-01 ...", and the streamed rows must pad for it as the writer
  // does.
  constexpr int64_t kYear0 = -62167219200;      // 0000-01-01 00:00:00
  constexpr int64_t kYear10000 = 253402300800;  // 10000-01-01 00:00:00
  constexpr int64_t kYear = 31556952;           // an average Gregorian year
  const Timestamp kOutside[] = {
      {kYear0 - 1, 0},
      {kYear0 - 1, 500000000},
      {kYear0 - 10000 * kYear, 0},
      {kYear0 - 1000000 * kYear, 0},
      {kYear10000, 0},
      {kYear10000 + 90000 * kYear, 0},
      {kYear10000 + 1000000 * kYear, 123},
      {kYear10000 + 1000000000 * kYear, 0},
  };
  const Timestamp kInside[] = {{kYear0, 0}, {0, 0}, {1463165640, 0}, {kYear10000 - 1, 0}};
  for (const Timestamp& outside : kOutside) {
    const std::string what = quillmark::LongForm(outside);
    // Before, between and after records of four-digit years, and alone.
    std::vector<Todo> todos;
    todos.push_back(StoredTodo(texts, "dev", "a.cc", "alone", outside, 1));
    EXPECT_EQ(ThroughWriter(todos), Listing(todos)) << what;
    todos.clear();
    for (const Timestamp& inside : kInside) {
      todos.push_back(StoredTodo(texts, "dev", "a.cc", "inside", inside, 2));
      todos.push_back(StoredTodo(texts, "team", "b/c.cc", "outside", outside, 3));
    }
    EXPECT_EQ(ThroughWriter(todos), Listing(todos)) << what;
  }
  // All of them in one table.
  std::vector<Todo> todos;
  for (const Timestamp& t : kOutside) {
    todos.push_back(StoredTodo(texts, "dev", "a.cc", "outside", t, 1));
  }
  for (const Timestamp& t : kInside) {
    todos.push_back(StoredTodo(texts, "dev", "a.cc", "inside", t, 1));
  }
  EXPECT_EQ(ThroughWriter(todos), Listing(todos));
}

}  // namespace
