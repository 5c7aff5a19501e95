#include "command/parse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "command/output.h"
#include "command/writer.h"

namespace {

using command::Todo;

// The listing as the aligned writer lays out the rows: the definition that
// WriteListing's streaming path must reproduce.
std::string ThroughWriter(const std::vector<Todo>& todos) {
  command::Output out;
  command::TabWriter writer = command::NewTabWriter(out);
  std::string rows;
  for (const Todo& todo : todos) command::AppendRow(todo, &rows);
  writer.Write(rows + "\n");
  writer.Flush();
  return out.text();
}

TEST(ParseTest, ListingMatchesTheWriter) {
  const std::vector<std::string> kTexts = {
      "", "a", "dev", "bob", "exactly8", "sixteen-chars-xx", "caf\xc3\xa9", "caf\xe9",
      "\xe2\x82\xac\xe2\x82\xac", "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", "d\xc3", "a b  c", "src/very/long/path/name/file.cc",
      // Bytes the writer treats specially send the listing down the writer.
      "x\ty", "v\vw", "f\fg", "\xff" "esc\xff"};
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
      command::Timestamp t{static_cast<int64_t>(rng() % 4000000000u) - 62167219200 / 2, 0};
      todos.emplace_back(text(), text(), text(), t, static_cast<int64_t>(rng() % 10));
    }
    command::Output out;
    command::WriteListing(todos, out);
    ASSERT_EQ(ThroughWriter(todos), out.text()) << "round " << round;
  }
}

}  // namespace

namespace {

// Tables this big are measured and formatted in pieces on several threads.
TEST(ParseTest, BigListingMatchesTheWriter) {
  const std::string kTexts[] = {"a", "dev", "exactly8", "caf\xc3\xa9", "\xe9\xe9", "a/b/c.cc",
                                "sixteen-chars-xx", "x"};
  std::vector<command::Todo> todos;
  std::mt19937 rng(9);
  for (int i = 0; i < 150000; ++i) {
    // The widest cell appears once, in the first piece of the work.
    std::string_view user =
        i == 1000 ? std::string_view("a-user-name-longer-than-all-others") : std::string_view(kTexts[rng() % 8]);
    todos.emplace_back(user, kTexts[rng() % 8], kTexts[rng() % 8],
                       command::Timestamp{static_cast<int64_t>(rng()), 0}, rng() % 10);
  }
  // Where two big texts first differ, instead of a diff of megabytes.
  auto firstDifference = [](const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i == a.size() && i == b.size() ? std::string::npos : i;
  };
  command::Output out;
  command::WriteListing(todos, out);
  EXPECT_EQ(std::string::npos, firstDifference(ThroughWriter(todos), out.text()));
  // A special byte anywhere sends the whole table through the writer.
  todos[140000] = command::Todo("tab\tuser", "f", "m", command::Timestamp{}, 1);
  command::Output special;
  command::WriteListing(todos, special);
  EXPECT_EQ(std::string::npos, firstDifference(ThroughWriter(todos), special.text()));
}

}  // namespace
