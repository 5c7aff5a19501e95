// Entry point: binds standard output and standard error, sets up the
// dispatcher with the command table, and turns its outcome into the exit
// status.

#include <unistd.h>

#include <string>
#include <vector>

#include "cli/dispatcher.h"
#include "command/export.h"
#include "command/fatal.h"
#include "command/output.h"
#include "command/parse.h"
#include "command/show.h"
#include "command/version.h"

namespace {

using command::Io;

cli::DispatchResult run(Io& io, std::vector<std::string> args) {
  cli::Dispatcher dispatcher;
  dispatcher.args = std::move(args);
  dispatcher.name = "quillmark";
  dispatcher.version = command::kVersion;
  dispatcher.helpFunc = cli::MakeHelpFunc("quillmark");
  dispatcher.commands = {
      {"parse", command::NewParse(io)},
      {"show", command::NewShow(io)},
      {"export", command::NewExport(io)},
      {"version", command::NewVersion(io, command::kVersion)},
  };
  dispatcher.err = &io.err;

  cli::DispatchResult result = dispatcher.Dispatch();
  if (result.error) {
    io.err.Write("Error executing CLI: " + *result.error + "\n");
    result.status = 1;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  command::Output out(STDOUT_FILENO);
  command::Output err(STDERR_FILENO);
  Io io{out, err};

  // argv may be empty (a program can be exec'ed with no arguments at all);
  // that reads as an empty argument list.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  cli::DispatchResult result = run(io, std::move(args));
  int status = 0;
  if (result.error) {
    err.Write(*result.error + "\n");
    status = result.status;
  }
  if (!out.Flush()) {
    command::Fatal(io, "write error: " + command::ErrorText(out.error()));
  }
  err.Flush();
  return status;
}
