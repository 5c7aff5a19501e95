#include "command/parse.h"

#include <algorithm>

#include "cli/flags.h"
#include "command/fatal.h"
#include "command/parallel.h"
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
// Tables of this many rows are laid out on all cores.
constexpr size_t kParallelRows = 1 << 16;
// Rows formatted by one thread before the text is written: about a MiB.
constexpr size_t kWindowRowsPerPiece = 8192;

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
void Parse::byFile(bool descending) {
  // The search can give the records in file order at once; sorting them
  // then finds them in order already.
  SearchOptions options;
  options.order =
      descending ? SearchOptions::Order::kFileDescending : SearchOptions::Order::kFile;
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
  // the whole table. The bytes are the same as through the writer. Big
  // tables are measured and formatted on all cores, written in order.
  const size_t n = todos.size();
  const size_t pieces = n >= kParallelRows ? static_cast<size_t>(CoreCount()) : 1;
  struct Measure {
    bool plain = true;
    size_t widest[4] = {0, 0, 0, 0};  // user, file, message, timestamp
  };
  std::vector<Measure> measures(pieces);
  std::vector<uint32_t> widths;  // user, file and message of each row
  widths.reserve(3 * n);
  AdviseHugePages(widths.data(), 3 * n * sizeof(uint32_t));
  widths.resize(3 * n);
  ParallelFor(n, pieces, [&](size_t piece, size_t begin, size_t end) {
    Measure& m = measures[piece];
    std::string_view lastFile;
    uint32_t lastFileWidth = 0;
    for (size_t i = begin; i < end; ++i) {
      const Todo& todo = todos[i];
      std::string_view file = todo.File();
      if (file.data() != lastFile.data() || file.size() != lastFile.size()) {
        // Records of one file share its path: measure it once.
        if (HasSpecialByte(file)) {
          m.plain = false;
          return;
        }
        lastFile = file;
        lastFileWidth = static_cast<uint32_t>(CellWidth(file));
      }
      if (HasSpecialByte(todo.User()) || HasSpecialByte(todo.Message())) {
        m.plain = false;
        return;
      }
      uint32_t* row = &widths[3 * i];
      row[0] = static_cast<uint32_t>(CellWidth(todo.User()));
      row[1] = lastFileWidth;
      row[2] = static_cast<uint32_t>(CellWidth(todo.Message()));
      for (int k = 0; k < 3; ++k) m.widest[k] = std::max<size_t>(m.widest[k], row[k]);
      m.widest[3] = std::max(m.widest[3], LongFormSize(todo.Timestamp()));
    }
  });
  Measure all;
  for (const Measure& m : measures) {
    all.plain = all.plain && m.plain;
    for (int k = 0; k < 4; ++k) all.widest[k] = std::max(all.widest[k], m.widest[k]);
  }

  if (all.plain) {
    const size_t* widest = all.widest;
    auto format = [&](size_t begin, size_t end, std::string* rows) {
      for (size_t i = begin; i < end; ++i) {
        const Todo& todo = todos[i];
        const uint32_t* width = &widths[3 * i];
        rows->append(todo.User());
        rows->append(PaddingTabs(width[0], widest[0]), '\t');
        rows->append(todo.File());
        rows->append(PaddingTabs(width[1], widest[1]), '\t');
        rows->append(todo.Message());
        rows->append(PaddingTabs(width[2], widest[2]), '\t');
        size_t at = rows->size();
        AppendLongForm(todo.Timestamp(), rows);
        rows->append(PaddingTabs(rows->size() - at, widest[3]), '\t');
        AppendPriority(todo.Priority(), rows);
        rows->push_back('\n');
      }
    };
    // A window of rows at a time, so the text held stays small.
    std::vector<std::string> chunks(pieces);
    const size_t window = kWindowRowsPerPiece * pieces;
    for (size_t first = 0; first < n; first += window) {
      const size_t last = std::min(n, first + window);
      ParallelFor(last - first, pieces, [&](size_t piece, size_t begin, size_t end) {
        chunks[piece].clear();
        format(first + begin, first + end, &chunks[piece]);
      });
      for (std::string& chunk : chunks) {
        out.Write(chunk);
        chunk.clear();
      }
    }
    out.Write("\n");
    return;
  }

  std::string rows;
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
