// The edition switch. Compiled once per variant with CONVOY_EDITION_TOOL set
// to 1 (tool) or 0 (service), and CONVOY_EDITION_PROGRAM to the build's program
// name ("dmz" for the disk helper).
#include "common/edition/edition.h"

#ifndef CONVOY_EDITION_TOOL
#define CONVOY_EDITION_TOOL 0
#endif
#ifndef CONVOY_EDITION_PROGRAM
#define CONVOY_EDITION_PROGRAM ""
#endif

namespace convoy::common {

namespace {
constexpr bool kToolMode = CONVOY_EDITION_TOOL != 0;
constexpr std::string_view kProgramName = CONVOY_EDITION_PROGRAM;
}  // namespace

bool IsToolMode() { return kToolMode; }

bool IsDMZService() { return kToolMode && kProgramName == "dmz"; }

}  // namespace convoy::common
