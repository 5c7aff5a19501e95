#include "report/csv.h"

#include "base/parallel.h"
#include "todo/priority.h"
#include "todo/timestamp.h"

namespace quillmark {

void AppendCsvField(std::string_view field, std::string* out) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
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

void AppendCsvRow(const Todo& todo, std::string* out) {
  AppendCsvField(todo.User(), out);
  out->push_back(',');
  AppendCsvField(todo.File(), out);
  out->push_back(',');
  AppendCsvField(todo.Message(), out);
  out->push_back(',');
  AppendLongForm(todo.Timestamp(), out);
  out->push_back(',');
  AppendPriority(todo.Priority(), out);
}

void AppendJiraRow(const Todo& todo, std::string* out) {
  AppendCsvField(todo.Message(), out);
  out->push_back(',');
  AppendCsvField(todo.User(), out);
  out->push_back(',');
  AppendCsvField(todo.User(), out);
  out->push_back(',');
  AppendPriority(todo.Priority(), out);
}

void WriteCsvRows(const RecordList& todos, void (*row)(const Todo&, std::string*), Output& out) {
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
        out.Write(chunks[piece]);
        chunks[piece].clear();
      });
}

}  // namespace quillmark
