#include "commands/export.h"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "cli/flags.h"
#include "base/fatal.h"
#include "base/parallel.h"
#include "search/search.h"
#include "todo/timestamp.h"
#include "report/tab_writer.h"

namespace quillmark {

namespace {

constexpr const char* kUsage =
    "Usage: quillmark export <option> <arguments> \n"
    "  Show a resource\n"
    "Options:\n"
    "  csv                Display quillmark data in csv format\n"
    "  jira               Display quillmark data in Jira import format\n"
    "  json               Display quillmark data in json format\n"
    "  \n";

// Text goes to standard output in pieces of about this size.
constexpr size_t kRowChunk = 64 * 1024;

// Appends "2016-05-13T18:54:00Z": the long form's date and time joined by
// "T", in UTC. Plain ASCII, so as a JSON string it needs only its quotes.
void AppendRfc3339(Timestamp t, std::string* out) {
  const size_t at = out->size();
  AppendLongForm(t, out);
  out->resize(out->size() - std::string_view(" +0000 UTC").size());
  (*out)[out->find(' ', at)] = 'T';
  out->push_back('Z');
}

}  // namespace

std::string Export::Help() { return kUsage; }

int Export::Run(const std::vector<std::string>& args) {
  if (args.empty() || quillmark::HasFlag("help", args)) {
    io.out.Write(kUsage);
    return 1;
  }
  if (args[0] == "csv") {
    csv();
  } else if (args[0] == "jira") {
    jira();
  } else if (args[0] == "json") {
    json();
  } else {
    io.out.Write("ERROR: invalid option for export\n\n");
  }
  return 1;
}

TodoList Export::searchOrDie() {
  TodoList todos;
  std::string err;
  if (!search(&todos, &err)) Fatal(io, err);
  return todos;
}

void Export::csv() {
  io.out.Write("\nquillmark export: cvs\n\n");
  TodoList todos = searchOrDie();
  writeRows(todos.todos, [](const Todo& todo, std::string* row) {
    AppendCsvField(todo.User(), row);
    *row += ',';
    AppendCsvField(todo.File(), row);
    *row += ',';
    AppendCsvField(todo.Message(), row);
    *row += ',';
    AppendLongForm(todo.Timestamp(), row);
    *row += ',';
    *row += std::to_string(todo.Priority());
  });
}

void Export::jira() {
  io.out.Write("\nquillmark export: jira\n\n");
  TodoList todos = searchOrDie();
  io.out.Write("Summary,Assignee,Reporter,Priority\n");
  writeRows(todos.todos, [](const Todo& todo, std::string* row) {
    AppendCsvField(todo.Message(), row);
    *row += ',';
    AppendCsvField(todo.User(), row);
    *row += ',';
    AppendCsvField(todo.User(), row);
    *row += ',';
    *row += std::to_string(todo.Priority());
  });
}

void Export::writeRows(const std::vector<Todo>& todos, void (*row)(const Todo&, std::string*)) {
  std::vector<std::string> chunks(RowPieces(todos.size()));
  ParallelRows(
      todos.size(),
      [&](size_t piece, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
          row(todos[i], &chunks[piece]);
          chunks[piece] += '\n';
        }
      },
      [&](size_t piece) {
        io.out.Write(chunks[piece]);
        chunks[piece].clear();
      });
}

void Export::json() {
  io.out.Write("\nquillmark export: json\n\n");
  TodoList todos = searchOrDie();
  // The text goes out as one line through the aligned writer. It holds no
  // byte that the writer treats specially (JSON escapes every control
  // character, and valid UTF-8 has no 0xFF), and a line of one cell passes
  // the writer unchanged: so it is written as it is built, not held whole.
  WriteTodosJson(todos.todos, [this](std::string_view piece) { io.out.Write(piece); });
  io.out.Write("\n");
}

void AppendCsvField(std::string_view field, std::string* out) {
  bool quote = false;
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out->append(field);
    return;
  }
  out->push_back('"');
  for (char c : field) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

namespace {

// Appends `text` as a JSON string. Text of printable ASCII without '"' and
// '\\' needs no escaping, and the library would write it as it is between
// quotes; anything else is encoded by the library.
void AppendJsonString(std::string_view text, std::string* out) {
  bool plain = true;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out->push_back('"');
    out->append(text);
    out->push_back('"');
    return;
  }
  // Replace mode turns bytes that are not valid UTF-8 into U+FFFD instead of
  // failing; control characters are escaped, so no TAB or line end remains.
  out->append(nlohmann::ordered_json(std::string(text))
                  .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

void WriteTodosJson(const std::vector<Todo>& todos,
                    const std::function<void(std::string_view)>& put) {
  // The text of {"todos": [records]}, built record by record: the same bytes
  // as encoding the whole map at once, without a tree of a million records.
  std::string text = "{\"todos\":[";
  for (size_t i = 0; i < todos.size(); ++i) {
    const Todo& todo = todos[i];
    if (i > 0) text += ',';
    text += "{\"user\":";
    AppendJsonString(todo.User(), &text);
    text += ",\"file\":";
    AppendJsonString(todo.File(), &text);
    text += ",\"message\":";
    AppendJsonString(todo.Message(), &text);
    text += ",\"timestamp\":";
    text += '"';
    AppendRfc3339(todo.Timestamp(), &text);
    text += '"';
    text += ",\"priority\":";
    text += std::to_string(todo.Priority());
    text += '}';
    if (text.size() >= kRowChunk) {
      put(text);
      text.clear();
    }
  }
  text += "]}";
  put(text);
}

quillmark::Factory NewExport(Io& io) {
  return [&io] { return quillmark::Made{std::make_unique<Export>(io), {}}; };
}

}  // namespace quillmark
