#include "report/csv.h"
#include "report/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "base/output.h"
#include "report/tab_writer.h"
#include "testing/first_difference.h"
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

// Records, and beside them the same records as the library holds them.
struct JsonRecords {
  quillmark::TextStorage texts;  // the records' users and messages
  std::vector<Todo> todos;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();

  // The texts must outlive the object.
  void Add(const std::string& user, const std::string& file, const std::string& message,
           quillmark::Timestamp t, int64_t priority) {
    todos.push_back(quillmark::StoredTodo(texts, user, file, message, t, priority));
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
  // What the library gives for the whole map at once.
  std::string Want() const {
    nlohmann::ordered_json root;
    root["todos"] = list;
    return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  // The export's text, put together from the pieces it is handed on in.
  std::string Got(bool forTerminal = false) const {
    std::string json;
    quillmark::WriteTodosJson(
        quillmark::TodoList::Of(todos), [&json](std::string_view piece) { json.append(piece); },
        forTerminal);
    return json;
  }
};

// The JSON text must be what the library gives for the whole map at once.
TEST(ExportTest, JsonMatchesTheLibrary) {
  // Plain text, every escape the library writes, valid UTF-8 of every
  // length (a C1 control among it), and texts that are not valid UTF-8 at
  // the start, in the middle and at the end: overlong, surrogate, too
  // large, cut short, stray bytes.
  using std::string_literals::operator""s;
  const std::string kTexts[] = {"",
                                "dev",
                                "a/b.c",
                                "say \"hi\"",
                                "back\\slash",
                                "tab\there",
                                "\b\f\r\x1f\x01 "s + '\0' + "nul",
                                "line\nend",
                                "caf\xc3\xa9",
                                "\xe6\x97\xa5\xf0\x9f\x98\x80 and \xc2\x9b",
                                "long ASCII run of more than eight bytes, then \xc3\xa9 \"",
                                "caf\xe9",
                                "\x7f\x01",
                                "\xff\xfe",
                                "\xe2\x82",
                                "a\xe2\x82"
                                "b",
                                "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80",
                                "ok \xc3\xa9 then \x80\x80 \"q\" \\ \t"};
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    JsonRecords records;
    // Now and then enough records to be handed on in several pieces.
    for (int i = round % 20 == 0 ? 3000 : rng() % 5; i > 0; --i) {
      const std::string& user = kTexts[rng() % std::size(kTexts)];
      const std::string& file = kTexts[rng() % std::size(kTexts)];
      const std::string& message = kTexts[rng() % std::size(kTexts)];
      quillmark::Timestamp t{static_cast<int64_t>(rng() % 4000000000u), 0};
      records.Add(user, file, message, t, rng() % 10);
    }
    const std::string json = records.Got();
    ASSERT_EQ(records.Want(), json) << "round " << round;
    // Export writes the line as it is built, for the aligned writer would
    // pass it on unchanged: check that it does.
    quillmark::Output out;
    quillmark::TabWriter writer = quillmark::NewTabWriter(out);
    writer.Write(json + "\n");
    writer.Flush();
    ASSERT_EQ(json + "\n", out.text()) << "round " << round;
  }
}

// Strings of the bytes at which UTF-8 decoding and JSON escaping decide
// something, in every order: each must come out as the library writes it.
TEST(ExportTest, JsonStringsOfAnyBytesMatchTheLibrary) {
  const unsigned char kBytes[] = {0x00, 0x08, 0x1F, 0x20, '"',  '\\', 'a',  0x7F, 0x80,
                                  0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                  0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = static_cast<int>(rng() % 24); n > 0; --n) {
      // Runs of ASCII now and then, for the eight-byte steps.
      if (rng() % 8 == 0) text += "plain ascii run ";
      text += static_cast<char>(kBytes[rng() % std::size(kBytes)]);
    }
    texts.push_back(text);
  }
  const std::string user = "dev", file = "a.c";
  JsonRecords records;
  for (const std::string& text : texts) records.Add(user, file, text, {0, 0}, 1);
  const std::string want = records.Want(), got = records.Got();
  const size_t at = testing_util::FirstDifference(want, got);
  EXPECT_EQ(std::string::npos, at) << "near \"" << want.substr(at < 40 ? 0 : at - 40, 80) << "\"";
}

// `json` with DEL and each C1 control in UTF-8 (0xC2 0x80 to 0xC2 0x9F)
// written as its \u00xx escape.
std::string WithC1Escaped(const std::string& json) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < json.size(); ++i) {
    const unsigned char next = i + 1 < json.size() ? json[i + 1] : 0;
    if (json[i] == 0x7F) {
      out += "\\u007f";
    } else if (static_cast<unsigned char>(json[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 15];
      ++i;
    } else {
      out += json[i];
    }
  }
  return out;
}

// The text for a terminal is the library's text with DEL and the C1
// controls escaped, and nothing else: the same value to a JSON reader. The library's
// text is valid UTF-8, so every 0xC2 0x80..0x9F in it is a C1 control that
// a record held (a lone 0x85 in a record is U+FFFD there, in both texts).
TEST(ExportTest, JsonForTerminalEscapesDelAndC1ControlsAlone) {
  const unsigned char kBytes[] = {0x00, 0x1B, 0x7F, 0x80, 0x85, 0x9B, 0x9F, 0xA0, 0xBF,
                                  0xC2, 0xC3, 0xE0, 0xE2, 0xF0, 0xFF, '"',  '\\', 'a'};
  std::mt19937 rng(5);
  std::vector<std::string> texts = {"\xc2\x80",
                                    "\xc2\x9f",
                                    "\xc2\xa0",
                                    "\xc2",
                                    "\x9b[31m",
                                    "\xe2\x80\x8b",
                                    "a\xc2\x9b"
                                    "b"};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = static_cast<int>(rng() % 16); n > 0; --n) {
      if (rng() % 8 == 0) text += "plain ascii run ";
      text += static_cast<char>(kBytes[rng() % std::size(kBytes)]);
    }
    texts.push_back(text);
  }
  JsonRecords records;
  for (size_t i = 0; i + 2 < texts.size(); i += 3) {
    records.Add(texts[i], texts[i + 1], texts[i + 2], {0, 0}, 1);
  }
  const std::string pipe = records.Got(), terminal = records.Got(true);
  ASSERT_EQ(records.Want(), pipe);
  const std::string want = WithC1Escaped(pipe);
  const size_t at = testing_util::FirstDifference(want, terminal);
  EXPECT_EQ(std::string::npos, at) << "near \"" << want.substr(at < 40 ? 0 : at - 40, 80) << "\"";
  EXPECT_NE(pipe, terminal);  // the texts did hold C1 controls
  EXPECT_EQ(nlohmann::json::parse(pipe), nlohmann::json::parse(terminal));
}

}  // namespace
