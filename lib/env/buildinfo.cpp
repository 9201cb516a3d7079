#include "lib/env/buildinfo.h"

namespace env::buildinfo {

const BuildInfo* ReadBuildInfo() { return programBuildInfo ? programBuildInfo() : nullptr; }

}  // namespace env::buildinfo
