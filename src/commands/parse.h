#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "base/output.h"
#include "search/search.h"
#include "todo/todo.h"

namespace quillmark {

/// The "parse" subcommand: searches the tree and prints the records as an
/// aligned table sorted by user, file, date or priority, ascending, or
/// descending with "-d".
class Parse : public quillmark::Command {
 public:
  /// `io` must outlive the object.
  explicit Parse(Io& io) : io(io) {}

  std::string Help() override;
  int Run(const std::vector<std::string>& args) override;
  std::string Synopsis() override { return "Parse source and display results"; }

 private:
  void byUser(bool descending);
  void byFile(bool descending);
  void byDate(bool descending);
  void byPriority(bool descending);

  // Searches, sorts into a list of type List and prints it; a failed search
  // ends the process through the fatal log.
  template <typename List>
  void listing(const char* label, bool descending, const SearchOptions& options = {});

  template <typename List>
  void printOutput(const char* label, const List& todos);

  Io& io;
};

/// A factory of Parse objects. `io` must outlive them.
quillmark::Factory NewParse(Io& io);

/// Writes the rows of `todos`, in their order, and an empty row as an
/// aligned table to `out`: what printOutput prints after its heading.
void WriteListing(const std::vector<Todo>& todos, Output& out);

/// Appends one table row "user\tfile\tmessage\tlong timestamp\tpriority\n".
void AppendRow(const Todo& todo, std::string* out);

}  // namespace quillmark
