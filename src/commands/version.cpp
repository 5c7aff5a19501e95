#include "commands/version.h"

namespace quillmark {

// CMakeLists.txt repeats this in its project() line; keep the two equal.
const char kVersion[] = "0.1";

int Version::Run(const std::vector<std::string>& /*args*/) {
  io.err.Write(version);
  io.err.Write("\n");
  return 0;
}

Factory NewVersion(Io& io, std::string version) {
  return [&io, version] { return Made{std::make_unique<Version>(io, version), {}}; };
}

}  // namespace quillmark
