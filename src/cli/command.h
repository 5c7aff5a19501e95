#pragma once

// What every subcommand is to the dispatcher: the Command contract (Help,
// Run, Synopsis), the factory that makes one, and the command table from
// names to factories.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmark {

/// The contract every subcommand fulfils.
class Command {
 public:
  virtual ~Command() = default;

  /// The long usage text, printed for a help flag before the name.
  virtual std::string Help() = 0;

  /// Does the work with the arguments that follow the subcommand's name
  /// (possibly none) and returns a status. The status is passed up but does
  /// not become the process's exit status.
  virtual int Run(const std::vector<std::string>& args) = 0;

  /// One line for the command list, without a newline.
  virtual std::string Synopsis() = 0;
};

/// What a factory gives: a new object owned by the caller, or an error.
struct Made {
  std::unique_ptr<Command> command;
  std::optional<std::string> error;
};

/// Creates a new subcommand object on every call.
using Factory = std::function<Made()>;

/// Subcommand name to factory. A std::map, so names come out sorted by
/// their bytes wherever the table is walked.
using CommandTable = std::map<std::string, Factory>;

}  // namespace quillmark
