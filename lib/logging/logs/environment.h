// Who and where this process is, as far as every log line tells it: host
// address, service identity, cluster, stage. The runtime environment library
// installs its own answers with `SetEnvironment`; until then the values come
// straight from the deployment variables, "-" when missing.
#pragma once

#include <memory>
#include <string>

namespace logs {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::string HostIP() const = 0;
  virtual std::string Moniker() const = 0;
  virtual std::string Cluster() const = 0;
  virtual std::string Stage() const = 0;
  // Whether the process runs inside the container platform (the log agent's home).
  virtual bool InCorral() const = 0;
};

// The answers every logger uses; never null.
std::shared_ptr<const Environment> GetEnvironment();
// Replaces them (nullptr restores the built-in reading of the variables).
// Loggers read the values when they render, so set this before logging starts.
void SetEnvironment(std::shared_ptr<const Environment> env);

// The built-in answers, read once from the process environment.
std::shared_ptr<const Environment> VariablesEnvironment();

}  // namespace logs
