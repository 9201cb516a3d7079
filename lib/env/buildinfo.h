// The program's build information: the in-house libraries it was built from,
// each with its module path and version. The build generates the table per
// program; a binary without one (a test) has none.
//
//   if (const auto* bi = env::buildinfo::ReadBuildInfo()) for (auto& m : bi->Deps) use(m.Path, m.Version);
#pragma once

#include <string>
#include <vector>

namespace env::buildinfo {

struct Module {
  std::string Path;
  std::string Version;
};

struct BuildInfo {
  std::string Main;  // the program's own name
  std::vector<Module> Deps;
};

// The table of this program, or null when it was built without one.
const BuildInfo* ReadBuildInfo();

// Defined by the build-generated table of each program.
const BuildInfo* programBuildInfo() __attribute__((weak));

}  // namespace env::buildinfo
