// Entry point: sets the process up (closed standard streams, the allocator,
// the descriptor limit, a stack of known size), binds standard output and
// standard error, sets up the dispatcher with the command table, and turns
// its outcome into the exit status.

#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/memory.h"
#include "base/output.h"
#include "cli/dispatcher.h"
#include "commands/export.h"
#include "commands/parse.h"
#include "commands/show.h"
#include "commands/version.h"
#include "os/os.h"

namespace {

using quillmark::Io;

// The records and what they point into are left to the process's end once
// a command has written them: the end of the process drops them all at
// once, where freeing them part by part took longer.
constexpr quillmark::Keeper kKeeper(quillmark::Keeper::Policy::kLeaveToExit);

quillmark::DispatchResult run(Io& io, std::vector<std::string> args) {
  quillmark::Dispatcher dispatcher;
  dispatcher.args = std::move(args);
  dispatcher.version = quillmark::kVersion;
  dispatcher.helpFunc = quillmark::MakeHelpFunc("quillmark");
  dispatcher.commands = {
      {"parse", quillmark::NewParse(io, kKeeper)},
      {"show", quillmark::NewShow(io)},
      {"export", quillmark::NewExport(io, kKeeper)},
      {"version", quillmark::NewVersion(io, quillmark::kVersion)},
  };
  dispatcher.err = &io.err;

  quillmark::DispatchResult result = dispatcher.Dispatch();
  if (result.error) {
    io.err.Write("Error executing CLI: " + *result.error + "\n");
    result.status = 1;
  }
  return result;
}

// All of main but the process set-up.
int Main(int argc, char** argv) {
  quillmark::Output out(quillmark::kStandardOutput);
  quillmark::Output err(quillmark::kStandardError);
  Io io{out, err};

  // argv may be empty (a program can be exec'ed with no arguments at all);
  // that reads as an empty argument list.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  quillmark::DispatchResult result = run(io, std::move(args));
  int status = 0;
  if (result.error) {
    err.Write(*result.error + "\n");
    status = result.status;
  }
  if (!out.Flush()) {
    quillmark::Fatal(io, "write error: " + quillmark::ErrorText(out.error()));
  }
  // Standard error carries the version, the command list and the usage
  // texts: when they are lost there is nowhere left to say so but the
  // status.
  if (!err.Flush()) status = 1;
  return status;
}

// The stack that Main runs on: the process's own may be as small as 16 KiB
// (ulimit -s), of which the kernel's random offset and the environment can
// take half, while binding a library symbol on its first call alone takes
// kilobytes.
constexpr size_t kMainStack = 1 << 20;

struct MainArgs {
  int argc;
  char** argv;
};

// The process set-up and Main, on the stack of kMainStack: the allocator's
// and the limits' set-up read files and take more stack than is safe on a
// process stack of 16 KiB.
int CallMain(void* args) {
  auto* a = static_cast<MainArgs*>(args);
  // A closed standard stream would be taken by the first file the search
  // opens: held, it fails every write instead, so that a closed stream
  // ends the run with status 1, as a full one does, rather than nothing
  // being said.
  quillmark::HoldClosedStreams();
  quillmark::SetUpMemory();
  // The walk keeps a directory open for each level that still has work.
  quillmark::RaiseDescriptorLimit();
  return Main(a->argc, a->argv);
}

}  // namespace

int main(int argc, char** argv) {
  MainArgs args{argc, argv};
  return quillmark::RunOnStack(kMainStack, CallMain, &args);
}
