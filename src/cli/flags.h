#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

/// The help-flag test: true when any argument in `args` carries the flag
/// `name` ("-name", "--name", "-name=", "--name=value"; the part before the
/// last "=" must equal the name exactly). Leading "-" of `name` are ignored.
/// An empty list gives false.
bool HasFlag(std::string_view name, const std::vector<std::string>& args);

}  // namespace quillmark
