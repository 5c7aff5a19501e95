#include "commands/parse.h"

#include <memory>

#include "base/fatal.h"
#include "commands/options.h"
#include "report/listing.h"
#include "report/terminal.h"
#include "search/search.h"
#include "todo/todo.h"

namespace quillmark {

namespace {

const OptionWords& Words() {
  static const OptionWords words(
      "parse", "Parse a source tree",
      {{"by-user", "     [-d decending]        Parse todo's by user"},
       {"by-file", "     [-d decending]        Parse todo's by file   "},
       {"by-date", "     [-d decending]        Parse todo's by date"},
       {"by-priority", "   [-d decending]        Parse todo's by priority"}});
  return words;
}

}  // namespace

std::string Parse::Help() { return Words().Usage(); }

int Parse::Run(const std::vector<std::string>& args) {
  const size_t word = Words().Choose(args, io.out);
  const bool descending = args.size() == 2 && args[1] == "-d";
  switch (word) {
    case 0:
      byUser(descending);
      break;
    case 1:
      byFile(descending);
      break;
    case 2:
      byDate(descending);
      break;
    case 3:
      byPriority(descending);
      break;
    default:
      break;  // the usage text or the invalid-option line is written
  }
  return 1;
}

void Parse::byUser(bool descending) { listing<UserTodos>("user", descending); }
void Parse::byFile(bool descending) { listing<FileTodos>("file", descending); }
void Parse::byDate(bool descending) { listing<TimestampTodos>("date", descending); }
void Parse::byPriority(bool descending) { listing<PriorityTodos>("priority", descending); }

template <typename List>
void Parse::listing(const char* label, bool descending) {
  TodoList found;
  std::string err;
  if (!search(&found, &err)) Fatal(io, err);
  List todos(std::move(found));
  todos.Sort(descending);
  if (io.out.IsTerminal()) todos.EditRecords(EscapeRecordsForTerminal);
  printOutput(label, todos);
}

template <typename List>
void Parse::printOutput(const char* label, const List& todos) {
  io.out.Write("\nTodo's by ");
  io.out.Write(label);
  io.out.Write(":\n\n");
  // A failed write is remembered by io.out and reported when the run ends.
  WriteListing(todos.Records(), io.out);
}

Factory NewParse(Io& io) {
  return [&io] { return Made{std::make_unique<Parse>(io), {}}; };
}

}  // namespace quillmark
