// The process-wide configuration: one immutable snapshot replaced as a whole,
// and the operations that read, default, check and publish it.
//
//   if (auto err = ReadConfig(confPath, Edition::kService); err) return err;
//   std::shared_ptr<const Config> cfg = CurrentConfig();  // keep it for one unit of work
//   use(cfg->MaxJobsPerTask, cfg->MaxBurstPerJob);        // never a mix of two files
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/platform/error.h"
#include "server/config/config.h"
#include "server/config/defaults.h"

namespace convoy::server::config {

// The published configuration; an empty record until the first ReadConfig.
// A reader that holds the pointer keeps that snapshot intact whatever happens
// to the file afterwards.
std::shared_ptr<const Config> CurrentConfig();
// Publishes a new snapshot (start-up, reload, tests).
void SetCurrentConfig(Config cfg);

// Reads and decodes the file into a fresh record, without defaults. Errors:
// "read server config failed: <cause>", "unmarshal server config failed: <cause>".
Result<Config> LoadConfig(const std::string& path);

// Loads the file, applies the edition's defaults (tool: also CheckToolConfig,
// whose error is returned) and publishes the result. On any error the
// published configuration stays as it was.
Error ReadConfig(const std::string& path, Edition edition, const PrintFunc& print = {});
// The same for this build's edition.
Error ReadConfig(const std::string& path);

// The running configuration file under a work directory:
// tool <dir>/.inner/.server.yaml, service <dir>/conf/server.yaml.
std::string GetRunningConfigPath(std::string_view workDir, Edition edition);
std::string GetRunningConfigPath(std::string_view workDir);

// Loads `path`, lets `check` adjust and approve it (its error is returned and
// nothing is written), writes the result as YAML to the running
// configuration path of its work_dir and points `path` at that file. The file
// holds passwords and keys, so it is written with mode 0600.
using ConfigCheck = std::function<Error(Config&)>;
Error ImportConfig(std::string& path, const ConfigCheck& check, Edition edition);
Error ImportConfig(std::string& path, const ConfigCheck& check);

// Writes `content` to `path` (parent directories made when missing), created
// or emptied, readable by the owner only.
Error WritePrivateFile(const std::string& path, std::string_view content);

}  // namespace convoy::server::config
