#pragma once

// The "export" subcommand: writes every record in discovery order as
// comma-separated rows ("csv"), rows for a Jira CSV import ("jira") or one
// line of JSON ("json"), each after its heading. The formats are in
// report/csv.h and report/json.h.

#include <string>
#include <vector>

#include "base/memory.h"
#include "base/output.h"
#include "cli/command.h"
#include "commands/options.h"
#include "todo/todo.h"

namespace quillmark {

class Export : public Command {
 public:
  /// `io` must outlive the object. The records go to `keeper` once they
  /// are written.
  Export(Io& io, Keeper keeper) : io(io), keeper(keeper) {}

  std::string Help() override;
  int Run(const std::vector<std::string>& args) override;
  std::string Synopsis() override { return "Export quillmark data in a given format"; }

 private:
  // The option words and what each runs.
  static const OptionTable<Export>& Options();

  void csv();
  void jira();
  void json();

  // Runs the search; a failure ends the process through the fatal log,
  // after the heading already written. With `escapeOnTerminal`, and
  // standard output a terminal, the records' texts are escaped for it
  // (report/terminal.h).
  TodoList searchOrDie(bool escapeOnTerminal);

  Io& io;
  Keeper keeper;
};

/// A factory of Export objects, which hand their records to `keeper`. `io`
/// must outlive them.
Factory NewExport(Io& io, Keeper keeper);

}  // namespace quillmark
