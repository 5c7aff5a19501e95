#include "command/parse.h"

#include "cli/flags.h"
#include "command/fatal.h"
#include "command/search.h"
#include "command/writer.h"

namespace command {

namespace {

constexpr const char* kUsage =
    "Usage: quillmark parse <option> <arguments> \n"
    "  Parse a source tree\n"
    "Options:\n"
    "  by-user     [-d decending]        Parse todo's by user\n"
    "  by-file     [-d decending]        Parse todo's by file   \n"
    "  by-date     [-d decending]        Parse todo's by date\n"
    "  by-priority   [-d decending]        Parse todo's by priority\n"
    "  \n";

// Rows go to the writer in pieces of about this size.
constexpr size_t kRowChunk = 64 * 1024;

}  // namespace

std::string Parse::Help() { return kUsage; }

int Parse::Run(const std::vector<std::string>& args) {
  if (args.empty() || cli::HasFlag("help", args)) {
    io.out.Write(kUsage);
    return 1;
  }
  const std::string& option = args[0];
  const bool descending = args.size() == 2 && args[1] == "-d";
  if (option == "by-user") {
    byUser(descending);
  } else if (option == "by-file") {
    byFile(descending);
  } else if (option == "by-date") {
    byDate(descending);
  } else if (option == "by-priority") {
    byPriority(descending);
  } else {
    io.out.Write("ERROR: invalid option for parse\n\n");
  }
  return 1;
}

void Parse::byUser(bool descending) { listing<UserTodos>("user", descending); }
void Parse::byFile(bool descending) { listing<FileTodos>("file", descending); }
void Parse::byDate(bool descending) { listing<TimestampTodos>("date", descending); }
void Parse::byPriority(bool descending) { listing<PriorityTodos>("priority", descending); }

template <typename List>
void Parse::listing(const char* label, bool descending) {
  std::vector<Todo> found;
  std::string err;
  if (!search(&found, &err)) Fatal(io, err);
  List todos(std::move(found));
  todos.Sort(descending);
  printOutput(label, todos);
}

template <typename List>
void Parse::printOutput(const char* label, const List& todos) {
  io.out.Write("\nTodo's by ");
  io.out.Write(label);
  io.out.Write(":\n\n");

  TabWriter writer = NewTabWriter(io.out);
  std::string rows;
  rows.reserve(kRowChunk + 1024);
  for (size_t i = 0; i < todos.Len(); ++i) {
    AppendRow(todos[i], &rows);
    if (rows.size() >= kRowChunk) {
      writer.Write(rows);
      rows.clear();
    }
  }
  rows += '\n';
  writer.Write(rows);
  // A failed write is remembered by io.out and reported when the run ends.
  writer.Flush();
}

void AppendRow(const Todo& todo, std::string* out) {
  out->append(todo.User());
  out->push_back('\t');
  out->append(todo.File());
  out->push_back('\t');
  out->append(todo.Message());
  out->push_back('\t');
  AppendLongForm(todo.Timestamp(), out);
  out->push_back('\t');
  out->append(std::to_string(todo.Priority()));
  out->push_back('\n');
}

cli::Factory NewParse(Io& io) {
  return [&io] { return cli::Made{std::make_unique<Parse>(io), {}}; };
}

}  // namespace command
