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

// Descending when the option word is followed by "-d" and nothing else.
bool Descending(const Args& args) { return args.size() == 2 && args[1] == "-d"; }

}  // namespace

const OptionTable<Parse>& Parse::Options() {
  static const OptionTable<Parse> table(
      "parse", "Parse a source tree",
      {{"by-user", "     [-d decending]        Parse todo's by user",
        [](Parse& p, const Args& args) { p.byUser(Descending(args)); }},
       {"by-file", "     [-d decending]        Parse todo's by file   ",
        [](Parse& p, const Args& args) { p.byFile(Descending(args)); }},
       {"by-date", "     [-d decending]        Parse todo's by date",
        [](Parse& p, const Args& args) { p.byDate(Descending(args)); }},
       {"by-priority", "   [-d decending]        Parse todo's by priority",
        [](Parse& p, const Args& args) { p.byPriority(Descending(args)); }}});
  return table;
}

std::string Parse::Help() { return Options().Usage(); }

int Parse::Run(const std::vector<std::string>& args) {
  Options().Run(*this, args, io.out);
  return 1;
}

void Parse::byUser(bool descending) { listing<UserTodos>("user", descending); }
// The search reads the records off the tree in path order: the sort then
// only checks it, or turns the files round.
void Parse::byFile(bool descending) {
  SearchOptions options;
  options.pathOrder = true;
  listing<FileTodos>("file", descending, options);
}
void Parse::byDate(bool descending) { listing<TimestampTodos>("date", descending); }
void Parse::byPriority(bool descending) { listing<PriorityTodos>("priority", descending); }

template <typename List>
void Parse::listing(const char* label, bool descending, const SearchOptions& options) {
  TodoList found;
  std::string err;
  if (!search(&found, &err, options)) Fatal(io, err);
  List todos(std::move(found));
  todos.Sort(descending);
  if (io.out.IsTerminal()) todos.EditTodos(EscapeTodosForTerminal);
  printOutput(label, todos);
  keeper.Take(std::move(todos));
}

template <typename List>
void Parse::printOutput(const char* label, const List& todos) {
  io.out.Write("\nTodo's by ");
  io.out.Write(label);
  io.out.Write(":\n\n");
  // A failed write is remembered by io.out and reported when the run ends.
  WriteListing(todos.Todos(), io.out);
}

Factory NewParse(Io& io, Keeper keeper) {
  return [&io, keeper] { return Made{std::make_unique<Parse>(io, keeper), {}}; };
}

}  // namespace quillmark
