#include "commands/export.h"

#include <memory>

#include "base/fatal.h"
#include "report/csv.h"
#include "report/json.h"
#include "report/terminal.h"
#include "search/search.h"

namespace quillmark {

const OptionTable<Export>& Export::Options() {
  static const OptionTable<Export> table(
      "export", "Show a resource",
      {{"csv", "                Display quillmark data in csv format",
        [](Export& e, const Args&) { e.csv(); }},
       {"jira", "               Display quillmark data in Jira import format",
        [](Export& e, const Args&) { e.jira(); }},
       {"json", "               Display quillmark data in json format",
        [](Export& e, const Args&) { e.json(); }}});
  return table;
}

std::string Export::Help() { return Options().Usage(); }

int Export::Run(const std::vector<std::string>& args) {
  Options().Run(*this, args, io.out);
  return 1;
}

TodoList Export::searchOrDie(bool escapeOnTerminal) {
  // The heading goes out first: a run that then stops, even for want of
  // memory, leaves it and nothing else.
  io.out.Flush();
  TodoList todos;
  std::string err;
  if (!search(&todos, &err)) Fatal(io, err);
  if (escapeOnTerminal && io.out.IsTerminal()) EscapeTodosForTerminal(&todos);
  return todos;
}

void Export::csv() {
  io.out.Write("\nquillmark export: cvs\n\n");
  TodoList todos = searchOrDie(true);
  WriteCsvRows(todos, kCsvRow, io.out);
  keeper.Take(std::move(todos));
}

void Export::jira() {
  io.out.Write("\nquillmark export: jira\n\n");
  TodoList todos = searchOrDie(true);
  io.out.Write("Summary,Assignee,Reporter,Priority\n");
  WriteCsvRows(todos, kJiraRow, io.out);
  keeper.Take(std::move(todos));
}

void Export::json() {
  io.out.Write("\nquillmark export: json\n\n");
  // On a terminal the records are not escaped first: the JSON text for a
  // terminal escapes what would drive it, as JSON, and the strings stay
  // those a pipe gets.
  TodoList todos = searchOrDie(false);
  // The text goes out as one line through the aligned writer. It holds no
  // byte that the writer treats specially (JSON escapes every control
  // character, and valid UTF-8 has no 0xFF), and a line of one cell passes
  // the writer unchanged: so it is written as it is built, not held whole.
  WriteTodosJson(
      todos, [this](std::string_view piece) { io.out.Write(piece); }, io.out.IsTerminal());
  io.out.Write("\n");
  keeper.Take(std::move(todos));
}

Factory NewExport(Io& io, Keeper keeper) {
  return [&io, keeper] { return Made{std::make_unique<Export>(io, keeper), {}}; };
}

}  // namespace quillmark
