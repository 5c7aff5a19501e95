#include "commands/parse.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cli/flags.h"
#include "base/fatal.h"
#include "base/parallel.h"
#include "search/search.h"
#include "report/tab_writer.h"

namespace quillmark {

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

// Writes the priority at `out`, which has room for 20 bytes; returns the end.
char* WritePriority(int64_t priority, char* out) {
  if (priority >= 0 && priority <= 9) {
    *out = static_cast<char>('0' + priority);
    return out + 1;
  }
  const std::string digits = std::to_string(priority);
  std::memcpy(out, digits.data(), digits.size());
  return out + digits.size();
}

void AppendPriority(int64_t priority, std::string* out) {
  char buf[20];
  out->append(buf, static_cast<size_t>(WritePriority(priority, buf) - buf));
}

}  // namespace

std::string Parse::Help() { return kUsage; }

int Parse::Run(const std::vector<std::string>& args) {
  if (args.empty() || quillmark::HasFlag("help", args)) {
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
      descending ? RecordOrder::kFileDescending : RecordOrder::kFile;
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
  const size_t pieces = RowPieces(n);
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
    size_t lastFileWidth = 0;
    for (size_t i = begin; i < end; ++i) {
      const Todo& todo = todos[i];
      std::string_view file = todo.File();
      if (file.data() != lastFile.data() || file.size() != lastFile.size()) {
        // Records of one file share its path: measure it once.
        if (!PlainCellWidth(file, &lastFileWidth)) {
          m.plain = false;
          return;
        }
        lastFile = file;
      }
      size_t user, message;
      if (!PlainCellWidth(todo.User(), &user) || !PlainCellWidth(todo.Message(), &message)) {
        m.plain = false;
        return;
      }
      uint32_t* row = &widths[3 * i];
      row[0] = static_cast<uint32_t>(user);
      row[1] = static_cast<uint32_t>(lastFileWidth);
      row[2] = static_cast<uint32_t>(message);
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
    // The most TABs after a cell of each column, and after the timestamp.
    const size_t tabs[4] = {PaddingTabs(0, widest[0]), PaddingTabs(0, widest[1]),
                            PaddingTabs(0, widest[2]), PaddingTabs(0, widest[3])};
    const size_t rowMost = tabs[0] + tabs[1] + tabs[2] + tabs[3] + kLongFormMax + 22;
    // Rows formatted in place: room for the longest they can be, not
    // cleared before it is written.
    struct Rows {
      std::unique_ptr<char[]> bytes;
      size_t room = 0;
      size_t size = 0;
    };
    auto format = [&](size_t begin, size_t end, Rows* rows) {
      size_t room = 0;
      for (size_t i = begin; i < end; ++i) {
        const Todo& todo = todos[i];
        room += todo.User().size() + todo.File().size() + todo.Message().size() + rowMost;
      }
      if (room > rows->room) {
        rows->bytes.reset(new char[room]);
        rows->room = room;
      }
      char* at = rows->bytes.get();
      auto put = [&at](std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
      };
      auto pad = [&at](size_t count) {
        std::memset(at, '\t', count);
        at += count;
      };
      for (size_t i = begin; i < end; ++i) {
        const Todo& todo = todos[i];
        const uint32_t* width = &widths[3 * i];
        put(todo.User());
        pad(PaddingTabs(width[0], widest[0]));
        put(todo.File());
        pad(PaddingTabs(width[1], widest[1]));
        put(todo.Message());
        pad(PaddingTabs(width[2], widest[2]));
        char* stamp = at;
        at = WriteLongForm(todo.Timestamp(), at);
        pad(PaddingTabs(static_cast<size_t>(at - stamp), widest[3]));
        at = WritePriority(todo.Priority(), at);
        *at++ = '\n';
      }
      rows->size = static_cast<size_t>(at - rows->bytes.get());
    };
    std::vector<Rows> chunks(pieces);
    ParallelRows(
        n, [&](size_t piece, size_t begin, size_t end) { format(begin, end, &chunks[piece]); },
        [&](size_t piece) {
          out.Write(std::string_view(chunks[piece].bytes.get(), chunks[piece].size));
          chunks[piece].size = 0;
        });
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

quillmark::Factory NewParse(Io& io) {
  return [&io] { return quillmark::Made{std::make_unique<Parse>(io), {}}; };
}

}  // namespace quillmark
