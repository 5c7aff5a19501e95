#pragma once

// The flag rules of the command line: the global version and help flags
// the dispatcher answers, and the help-flag test the subcommands apply to
// their own arguments.

#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

/// The global flags, answered by the dispatcher before the subcommand's
/// name: "-v", "-version" or "--version"; "-h", "-help" or "--help".
/// Compared whole, byte for byte.
bool IsVersionFlag(std::string_view arg);
bool IsHelpFlag(std::string_view arg);

/// The help-flag test: true when any argument in `args` carries the flag
/// `name` ("-name", "--name", "-name=", "--name=value"; the part before the
/// last "=" must equal the name exactly). Leading "-" of `name` are ignored.
/// An empty list gives false.
bool HasFlag(std::string_view name, const std::vector<std::string>& args);

}  // namespace quillmark
