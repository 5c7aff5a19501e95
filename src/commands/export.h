#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "base/output.h"
#include "todo/todo.h"

namespace quillmark {

/// The "export" subcommand: writes every record in discovery order as
/// comma-separated rows ("csv"), rows for a Jira CSV import ("jira") or one
/// line of JSON ("json"), each after its heading.
class Export : public quillmark::Command {
 public:
  /// `io` must outlive the object.
  explicit Export(Io& io) : io(io) {}

  std::string Help() override;
  int Run(const std::vector<std::string>& args) override;
  std::string Synopsis() override { return "Export quillmark data in a given format"; }

 private:
  void csv();
  void jira();
  void json();

  // Runs the search; a failure ends the process through the fatal log.
  TodoList searchOrDie();

  // Writes one line per record, formatted by `row`, straight to standard
  // output in large pieces.
  void writeRows(const std::vector<Todo>& todos, void (*row)(const Todo&, std::string*));

  Io& io;
};

/// A factory of Export objects. `io` must outlive them.
quillmark::Factory NewExport(Io& io);

/// Appends `field` as one CSV field: unchanged, unless it holds a comma, a
/// double quote, a CR or an LF; then wrapped in double quotes with every
/// double quote inside doubled (RFC 4180).
void AppendCsvField(std::string_view field, std::string* out);

/// Hands the JSON text of the records to `put` piece by piece as it is
/// built: one compact line,
/// {"todos":[{"user":..,"file":..,"message":..,"timestamp":"2016-05-13T18:54:00Z","priority":2}]},
/// with bytes that are not valid UTF-8 replaced by U+FFFD.
void WriteTodosJson(const std::vector<Todo>& todos,
                    const std::function<void(std::string_view)>& put);

}  // namespace quillmark
