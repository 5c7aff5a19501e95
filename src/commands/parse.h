#pragma once

// The "parse" subcommand: searches the tree and prints the records as an
// aligned table sorted by user, file, date or priority, ascending, or
// descending with "-d" as the only word after the option.

#include <string>
#include <vector>

#include "base/memory.h"
#include "base/output.h"
#include "cli/command.h"
#include "commands/options.h"
#include "search/search.h"

namespace quillmark {

class Parse : public Command {
 public:
  /// `io` must outlive the object. The records go to `keeper` once they
  /// are written.
  Parse(Io& io, Keeper keeper) : io(io), keeper(keeper) {}

  std::string Help() override;
  int Run(const std::vector<std::string>& args) override;
  std::string Synopsis() override { return "Parse source and display results"; }

 private:
  // The option words and what each runs.
  static const OptionTable<Parse>& Options();

  void byUser(bool descending);
  void byFile(bool descending);
  void byDate(bool descending);
  void byPriority(bool descending);

  // Searches, sorts into a list of type List and prints it; a failed search
  // ends the process through the fatal log before anything is printed.
  template <typename List>
  void listing(const char* label, bool descending, const SearchOptions& options = {});

  // The heading, then the table.
  template <typename List>
  void printOutput(const char* label, const List& todos);

  Io& io;
  Keeper keeper;
};

/// A factory of Parse objects, which hand their records to `keeper`. `io`
/// must outlive them.
Factory NewParse(Io& io, Keeper keeper);

}  // namespace quillmark
