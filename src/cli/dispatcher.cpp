/*
 * Reads the arguments up to the first that is neither empty nor a flag, which names the
 * subcommand, and makes the first decision that applies. The version comes before misplaced flags,
 * and these before the lookup of the name. Only then is the subcommand's object made, to give its
 * help text or to run.
 */
#include "cli/dispatcher.h"

#include <algorithm>

#include "cli/flags.h"

namespace quillmark {

HelpFunc MakeHelpFunc(std::string program) {
  return [program](const CommandTable& commands) {
    std::string text = "usage: " + program + " [--version] [--help] <command> [<args>]\n\n";
    text += "Available commands are:\n";
    size_t width = 0;
    // The longest name sets the column: beside a name of 6 bytes, one of 3 gets 3 spaces more.
    for (const auto& [name, factory] : commands) width = std::max(width, name.size());
    for (const auto& [name, factory] : commands) {
      Made made = factory();
      std::string synopsis = made.command ? made.command->Synopsis() : std::string();
      text += "    " + name + std::string(width - name.size(), ' ') + "    " + synopsis + "\n";
    }
    return text;
  };
}

DispatchResult Dispatcher::Dispatch() {
  bool versionSeen = false;
  bool helpSeen = false;
  bool misplaced = false;
  std::string subcommand;
  std::vector<std::string> subArgs;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsVersionFlag(arg)) {
      versionSeen = true;
    } else if (IsHelpFlag(arg)) {
      helpSeen = true;
    } else if (!arg.empty() && arg[0] == '-') {
      misplaced = true;
    } else if (arg.empty()) {
      // An empty argument before the name is no name and no flag: skip it.
      continue;
    } else {
      subcommand = arg;
      // Flags after the name are left to the subcommand, even a help or version flag.
      subArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
  }

  auto write = [this](const std::string& text) {
    if (err) err->Write(text);
  };

  // With an empty version the flag decides nothing, and the checks below go on.
  if (versionSeen && !version.empty()) {
    write(version + "\n");
    return {1, std::nullopt};
  }
  if (misplaced) {
    write(
        "Invalid flags before the subcommand. If these flags are for\n"
        "the subcommand, please put them after the subcommand.\n\n");
    write(helpFunc(commands) + "\n");
    return {1, std::nullopt};
  }
  auto entry = commands.find(subcommand);
  // A help flag without a name ends here too, with the command list.
  if (subcommand.empty() || entry == commands.end()) {
    write(helpFunc(commands) + "\n");
    return {1, std::nullopt};
  }
  Made made = entry->second();
  // The status is 0 here, so the caller must look at the error to notice the failure.
  if (made.error) return {0, made.error};
  if (!made.command) return {0, std::string("no command object for ") + subcommand};
  if (helpSeen) {
    write(made.command->Help() + "\n");
    return {1, std::nullopt};
  }
  return {made.command->Run(subArgs), std::nullopt};
}

}  // namespace quillmark
