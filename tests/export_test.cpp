#include "report/csv.h"
#include "report/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "base/output.h"
#include "report/tab_writer.h"
#include "todo/timestamp.h"

namespace {

using quillmark::Todo;

TEST(ExportTest, CsvField) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"caf\xe9\t", "caf\xe9\t"},
      {"one, two", "\"one, two\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"a\rb", "\"a\rb\""},
      {"a\nb", "\"a\nb\""},
  };
  for (const Case& c : kCases) {
    std::string out;
    quillmark::AppendCsvField(c.in, &out);
    EXPECT_EQ(c.want, out) << c.in;
  }
}

// The JSON text, put together from the pieces it is handed on in, must be
// what the library gives for the whole map at once.
TEST(ExportTest, JsonMatchesTheLibrary) {
  const std::string kTexts[] = {"",          "dev",         "a/b.c",   "say \"hi\"", "back\\slash",
                                "tab\there", "caf\xc3\xa9", "caf\xe9", "\x7f\x01",   "\xff\xfe",
                                "\xe2\x82",  "line\nend"};
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<Todo> todos;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Now and then enough records to be handed on in several pieces.
    for (int i = round % 20 == 0 ? 3000 : rng() % 5; i > 0; --i) {
      const std::string& user = kTexts[rng() % std::size(kTexts)];
      const std::string& file = kTexts[rng() % std::size(kTexts)];
      const std::string& message = kTexts[rng() % std::size(kTexts)];
      quillmark::Timestamp t{static_cast<int64_t>(rng() % 4000000000u), 0};
      int64_t priority = rng() % 10;
      todos.emplace_back(user, file, message, t, priority);
      std::string stamp = quillmark::LongForm(t).substr(0, 19);
      stamp[10] = 'T';
      nlohmann::ordered_json record;
      record["user"] = user;
      record["file"] = file;
      record["message"] = message;
      record["timestamp"] = stamp + "Z";
      record["priority"] = priority;
      list.push_back(record);
    }
    nlohmann::ordered_json root;
    root["todos"] = list;
    std::string json;
    quillmark::WriteTodosJson(quillmark::TodoList::Of(todos).todos,
                              [&json](std::string_view piece) { json.append(piece); });
    ASSERT_EQ(root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), json)
        << "round " << round;
    // Export writes the line as it is built, for the aligned writer would
    // pass it on unchanged: check that it does.
    quillmark::Output out;
    quillmark::TabWriter writer = quillmark::NewTabWriter(out);
    writer.Write(json + "\n");
    writer.Flush();
    ASSERT_EQ(json + "\n", out.text()) << "round " << round;
  }
}

}  // namespace
