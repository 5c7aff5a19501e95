#pragma once

// The "show" subcommand: the annotation syntax and the priority scale.

#include <string>
#include <vector>

#include "base/output.h"
#include "cli/command.h"
#include "commands/options.h"

namespace quillmark {

/// The "show" subcommand: prints the annotation syntax with an example
/// ("format") or the priority scale ("priorities"). Reads no file.
class Show : public Command {
 public:
  /// `io` must outlive the object.
  explicit Show(Io& io) : io(io) {}

  std::string Help() override;
  int Run(const std::vector<std::string>& args) override;
  std::string Synopsis() override { return "Show a quillmark resource"; }

 private:
  // The option words and what each runs.
  static const OptionTable<Show>& Options();

  void showFormat();
  void showPriorities();

  Io& io;
};

/// A factory of Show objects. `io` must outlive them.
Factory NewShow(Io& io);

}  // namespace quillmark
