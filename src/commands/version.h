#pragma once

// The "version" subcommand and the program's version text.

#include <string>

#include "cli/command.h"
#include "base/output.h"

namespace quillmark {

/// The program's version text, "0.1", from cmake/version.cmake.
extern const char kVersion[];

/// The "version" subcommand: writes its version text and "\n" to standard
/// error whatever its arguments, and returns 0.
class Version : public Command {
 public:
  Version(Io& io, std::string version) : io(io), version(std::move(version)) {}

  std::string Help() override { return "Prints the quillmark version"; }
  int Run(const std::vector<std::string>& args) override;
  std::string Synopsis() override { return "Prints the quillmark version"; }

 private:
  Io& io;
  std::string version;
};

/// A factory of Version objects that print `version`. `io` must outlive them.
Factory NewVersion(Io& io, std::string version);

}  // namespace quillmark
