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
  size_t widest[4] = {0, 0, 0, 0};  // user, file, message, timestamp
  std::vector<uint32_t> widths;      // user, file and message of each row
  widths.reserve(3 * todos.size());
  std::string_view lastFile;
  uint32_t lastFileWidth = 0;
  for (const Todo& todo : todos) {
    std::string_view file = todo.File();
    if (file.data() != lastFile.data() || file.size() != lastFile.size()) {
      // Records of one file share its path: measure it once.
      if (HasSpecialByte(file)) {
        plain = false;
        break;
      }
      lastFile = file;
      lastFileWidth = static_cast<uint32_t>(CellWidth(file));
    }
    if (HasSpecialByte(todo.User()) || HasSpecialByte(todo.Message())) {
      plain = false;
      break;
    }
    const uint32_t row[3] = {static_cast<uint32_t>(CellWidth(todo.User())), lastFileWidth,
                             static_cast<uint32_t>(CellWidth(todo.Message()))};
    for (int k = 0; k < 3; ++k) {
      widest[k] = std::max<size_t>(widest[k], row[k]);
      widths.push_back(row[k]);
    }
    widest[3] = std::max(widest[3], LongFormSize(todo.Timestamp()));
  }

  std::string rows;
  rows.reserve(kRowChunk + 1024);
  if (plain) {
    const uint32_t* width = widths.data();
    for (const Todo& todo : todos) {
      rows.append(todo.User());
      rows.append(PaddingTabs(width[0], widest[0]), '\t');
      rows.append(todo.File());
      rows.append(PaddingTabs(width[1], widest[1]), '\t');
      rows.append(todo.Message());
      rows.append(PaddingTabs(width[2], widest[2]), '\t');
      width += 3;
      size_t at = rows.size();
      AppendLongForm(todo.Timestamp(), &rows);
      rows.append(PaddingTabs(rows.size() - at, widest[3]), '\t');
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
