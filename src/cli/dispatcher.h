#pragma once

// The dispatcher: classifies the command-line arguments once (global flags,
// misplaced flags, the subcommand's name and its arguments) and makes the
// one decision of a run; and the command list it prints.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "base/output.h"

namespace quillmark {

/// Builds the command list for a program name from a command table.
using HelpFunc = std::function<std::string(const CommandTable&)>;

/// The help-text function for `program`: the usage line, "Available
/// commands are:" and one line per name in byte order with its synopsis.
/// Each call creates one object of every subcommand to ask its Synopsis.
HelpFunc MakeHelpFunc(std::string program);

/// What a dispatch gives: a status, and an error when one happened.
struct DispatchResult {
  int status = 0;
  std::optional<std::string> error;
};

/// Classifies the arguments once and makes one decision: the version, the
/// command list, a subcommand's help text, or a subcommand's Run.
class Dispatcher {
 public:
  std::vector<std::string> args;  // without the program's own path
  CommandTable commands;
  std::string version;
  HelpFunc helpFunc;
  quillmark::Output* err = nullptr;  // where the dispatcher's own texts go

  DispatchResult Dispatch();
};

}  // namespace quillmark
