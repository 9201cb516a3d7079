// The program edition, fixed when the program is linked: the tool edition
// (self-hosted import tool), the service edition, or the on-site disk helper
// (a tool-edition build named "dmz"). Each program links one variant of the
// edition switch: convoy_edition_tool, convoy_edition_service or
// convoy_edition_dmz; a binary that links none gets the service edition.
//
//   if (convoy::common::IsToolMode()) { ... }
//   req.SetUserAgent(base + convoy::common::GetUASuffix());
#pragma once

#include <string>
#include <string_view>

namespace convoy::common {

// True in the tool edition (disk helper included), false in service mode.
bool IsToolMode();
// True only in the disk-helper build.
bool IsDMZService();

// The process-wide version text, set once by the program entry; "" until then.
void SetVersionText(std::string version);
std::string VersionText();

// The user-agent suffix naming the build: "convoy/<version> (linux/amd64;<runtime>)"
// in service mode, "nox-import/..." in the tool edition, "dmz-helper/..." in the
// disk helper.
std::string GetUASuffix();

// The runtime text that ends the user-agent suffix (compiler and version).
std::string_view RuntimeVersion();

}  // namespace convoy::common
