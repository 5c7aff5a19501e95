#include "commands/version.h"

namespace quillmark {

// Set by the build, from cmake/version.cmake.
const char kVersion[] = QUILLMARK_VERSION;

int Version::Run(const std::vector<std::string>& /*args*/) {
  io.err.Write(version);
  io.err.Write("\n");
  return 0;
}

Factory NewVersion(Io& io, std::string version) {
  return [&io, version] { return Made{std::make_unique<Version>(io, version), {}}; };
}

}  // namespace quillmark
