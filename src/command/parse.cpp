#include "command/parse.h"

#include <algorithm>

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

void AppendPriority(int64_t priority, std::string* out) {
  if (priority >= 0 && priority <= 9) {
    out->push_back(static_cast<char>('0' + priority));
  } else {
    out->append(std::to_string(priority));
  }
}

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
  TodoList found;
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
  // A failed write is remembered by io.out and reported when the run ends.
  WriteListing(todos.Records(), io.out);
}

void WriteListing(const std::vector<Todo>& todos, Output& out) {
  // When no field holds a byte that the writer treats specially, every row
  // has the same five cells, so the rows form one block per column: the
  // widths can be found first and the rows streamed out, instead of holding
  // the whole table. The bytes are the same as through the writer.
  bool plain = true;
  size_t widest[3] = {0, 0, 0};  // user, file, message
  size_t widestTime = 0;
  std::string time;
  for (const Todo& todo : todos) {
    if (HasSpecialByte(todo.User()) || HasSpecialByte(todo.File()) ||
        HasSpecialByte(todo.Message())) {
      plain = false;
      break;
    }
    widest[0] = std::max(widest[0], CellWidth(todo.User()));
    widest[1] = std::max(widest[1], CellWidth(todo.File()));
    widest[2] = std::max(widest[2], CellWidth(todo.Message()));
    time.clear();
    AppendLongForm(todo.Timestamp(), &time);
    widestTime = std::max(widestTime, time.size());
  }

  std::string rows;
  rows.reserve(kRowChunk + 1024);
  if (plain) {
    auto cell = [&rows](std::string_view text, size_t width, size_t widest) {
      rows.append(text);
      rows.append(PaddingTabs(width, widest), '\t');
    };
    for (const Todo& todo : todos) {
      cell(todo.User(), CellWidth(todo.User()), widest[0]);
      cell(todo.File(), CellWidth(todo.File()), widest[1]);
      cell(todo.Message(), CellWidth(todo.Message()), widest[2]);
      size_t at = rows.size();
      AppendLongForm(todo.Timestamp(), &rows);
      rows.append(PaddingTabs(rows.size() - at, widestTime), '\t');
      AppendPriority(todo.Priority(), &rows);
      rows += '\n';
      if (rows.size() >= kRowChunk) {
        out.Write(rows);
        rows.clear();
      }
    }
    rows += '\n';
    out.Write(rows);
    return;
  }

  TabWriter writer = NewTabWriter(out);
  for (const Todo& todo : todos) {
    AppendRow(todo, &rows);
    if (rows.size() >= kRowChunk) {
      writer.Write(rows);
      rows.clear();
    }
  }
  rows += '\n';
  writer.Write(rows);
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
  AppendPriority(todo.Priority(), out);
  out->push_back('\n');
}

cli::Factory NewParse(Io& io) {
  return [&io] { return cli::Made{std::make_unique<Parse>(io), {}}; };
}

}  // namespace command
