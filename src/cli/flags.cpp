/*
 * Matches arguments against flag names byte for byte and keeps no state; the version and help
 * tests take one argument, while HasFlag searches a list.
 */
#include "cli/flags.h"

namespace quillmark {

bool IsVersionFlag(std::string_view arg) {
  return arg == "-v" || arg == "-version" || arg == "--version";
}

bool IsHelpFlag(std::string_view arg) { return arg == "-h" || arg == "-help" || arg == "--help"; }

bool HasFlag(std::string_view name, const std::vector<std::string>& args) {
  while (!name.empty() && name.front() == '-') name.remove_prefix(1);
  for (const std::string& arg : args) {
    std::string_view rest = arg;
    if (rest.size() < 2 || rest[0] != '-') continue;
    if (rest[1] == '-') {
      if (rest.size() < 3) continue;
      rest.remove_prefix(2);
    } else {
      rest.remove_prefix(1);
    }
    if (rest.front() == '-' || rest.front() == '=') continue;
    // The cut is at the last "=", so "--help=a=b" is compared as "help=a" and does not match
    // "help".
    size_t eq = rest.rfind('=');
    if (eq != std::string_view::npos) rest = rest.substr(0, eq);
    if (rest == name) return true;
  }
  return false;
}

}  // namespace quillmark
