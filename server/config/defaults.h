// The defaults each edition fills into a freshly read configuration, and the
// sanity check the tool edition runs before it starts.
#pragma once

#include <functional>
#include <string>

#include "lib/platform/error.h"
#include "server/config/config.h"

namespace convoy::server::config {

// Receives the few lines the defaults step prints for the operator (the tool
// prints them on its console). May be empty.
using PrintFunc = std::function<void(const std::string&)>;

// Default values of the configuration keys.
inline constexpr const char* kServiceWorkDir = "/opt/lynx/convoy";
inline constexpr int64_t kToolMigrateTaskPerAccount = 2147483647;

// Service mode: fills every unset key with its service default.
void SetServiceConfigWithDefaults(Config& cfg);
// Tool mode: fills the tool defaults (work directory, ports, work nodes,
// engine limits, CRC-file limits). `print` gets the notice about an unset
// work directory.
void SetToolConfigWithDefaults(Config& cfg, const PrintFunc& print = {});
// Applies the defaults of the given edition.
void SetConfigWithDefaults(Config& cfg, Edition edition, const PrintFunc& print = {});

// Checks a tool configuration after its defaults; the error names the
// offending key. Ports are checked for syntax only, not for being free.
Error CheckToolConfig(const Config& cfg);

}  // namespace convoy::server::config
