#include "commands/parse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/output.h"
#include "report/tab_writer.h"

namespace {

using quillmark::Todo;

// The listing as the aligned writer lays out the rows: the definition that
// WriteListing's streaming path must reproduce.
std::string ThroughWriter(const std::vector<Todo>& todos) {
  quillmark::Output out;
  quillmark::TabWriter writer = quillmark::NewTabWriter(out);
  std::string rows;
  for (const Todo& todo : todos) quillmark::AppendRow(todo, &rows);
  writer.Write(rows + "\n");
  writer.Flush();
  return out.text();
}

TEST(ParseTest, ListingMatchesTheWriter) {
  const std::vector<std::string> kTexts = {
      "", "a", "dev", "bob", "exactly8", "sixteen-chars-xx", "caf\xc3\xa9", "caf\xe9",
      "\xe2\x82\xac\xe2\x82\xac",
      "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
      "d\xc3", "a b  c", "src/very/long/path/name/file.cc",
      // Bytes the writer treats specially send the listing down the writer.
      "x\ty", "v\vw", "f\fg",
      "\xff"
      "esc\xff"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, kTexts.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::vector<Todo> todos;
    int count = std::uniform_int_distribution<int>(0, 8)(rng);
    bool special = round % 3 == 0;
    for (int i = 0; i < count; ++i) {
      auto text = [&] {
        size_t k = pick(rng);
        // Most rounds stay plain, to test the streaming path.
        if (!special) k %= kTexts.size() - 4;
        return std::string_view(kTexts[k]);
      };
      quillmark::Timestamp t{static_cast<int64_t>(rng() % 4000000000u) - 62167219200 / 2, 0};
      todos.emplace_back(text(), text(), text(), t, static_cast<int64_t>(rng() % 10));
    }
    quillmark::Output out;
    quillmark::WriteListing(todos, out);
    ASSERT_EQ(ThroughWriter(todos), out.text()) << "round " << round;
  }
}

}  // namespace

namespace {

// Tables this big are measured and formatted in pieces on several threads.
TEST(ParseTest, BigListingMatchesTheWriter) {
  const std::string kTexts[] = {"a",        "dev",      "exactly8",         "caf\xc3\xa9",
                                "\xe9\xe9", "a/b/c.cc", "sixteen-chars-xx", "x"};
  std::vector<quillmark::Todo> todos;
  std::mt19937 rng(9);
  for (int i = 0; i < 150000; ++i) {
    // The widest cell appears once, in the first piece of the work.
    std::string_view user = i == 1000 ? std::string_view("a-user-name-longer-than-all-others")
                                      : std::string_view(kTexts[rng() % 8]);
    todos.emplace_back(user, kTexts[rng() % 8], kTexts[rng() % 8],
                       quillmark::Timestamp{static_cast<int64_t>(rng()), 0}, rng() % 10);
  }
  // Where two big texts first differ, instead of a diff of megabytes.
  auto firstDifference = [](const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i == a.size() && i == b.size() ? std::string::npos : i;
  };
  quillmark::Output out;
  quillmark::WriteListing(todos, out);
  EXPECT_EQ(std::string::npos, firstDifference(ThroughWriter(todos), out.text()));
  // A special byte anywhere sends the whole table through the writer.
  todos[140000] = quillmark::Todo("tab\tuser", "f", "m", quillmark::Timestamp{}, 1);
  quillmark::Output special;
  quillmark::WriteListing(todos, special);
  EXPECT_EQ(std::string::npos, firstDifference(ThroughWriter(todos), special.text()));
}

}  // namespace
