// The process's service identity token: taken from the environment, the
// vista_agent daemon, a token file or the workload-identity agent (chosen
// anew from the environment at every refresh), refreshed on demand when
// older than 180 s and by a worker every two hours, counted, and summarised
// in the sealed identity file.
//
//   auto token = env::trustline::GetJwtSVID();     // Result<std::string>
//   if (!token) return token.error();              // "the token is empty"
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/env/emitter.h"
#include "lib/env/lookup_env.h"
#include "lib/env/memfd.h"
#include "lib/env/trustline/workload_client.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace env::trustline {

// "the token is empty".
extern const convoy::Error ErrTokenEmpty;

struct HelperSettings {
  Lookup vars = ProcessLookup();
  convoy::Clock* clock = nullptr;  // RealClock() when null
  convoy::Duration refreshAge = std::chrono::seconds(180);
  convoy::Duration period = std::chrono::hours(2);
  convoy::Duration fetchTimeout = std::chrono::seconds(5);
  std::vector<std::string> agentSocketPaths = {"/var/run/trustline-agent.sock",
                                               "/var/run/trustline-agent/sockets/agent.sock"};
  std::string vistaSocketPath = "/opt/tmp/sock/.unix_sock_agent_1234567890.sock";
  std::string audience = "trustline";
  std::string metricPrefix = "security.trustline.jwt_helper";
  metrics::Tags tags = {{"ver", "1.0.15"}, {"language", "cpp"}};
  std::shared_ptr<metrics::Emitter> emitter;  // metrics::Default() when null
  std::function<std::string()> moniker;       // env::MONIKER when empty
  IdentityFile* identityFile = nullptr;       // DefaultIdentityFile() when null
  // Error and Warn lines; the logging facade when empty. Never given a token.
  std::function<void(std::string_view level, std::string_view line)> log;
  std::function<convoy::Result<std::unique_ptr<WorkloadClient>>(const std::string& addr)> newClient;
};

class JwtHelper {
 public:
  explicit JwtHelper(HelperSettings s = {});
  ~JwtHelper();

  convoy::Result<std::string> GetJwtSVID();

  // The background worker: first pass writes only the identity file, then a
  // refresh every period. Stops with the helper.
  void StartDaemonRoutine();
  // Ends the worker and waits for it (process exit).
  void StopDaemonRoutine();

  convoy::Error refreshSVID(int64_t nowUnix);
  convoy::Error refreshIdentity();

  std::string tokenSource() const;
  std::string socketPath() const;

 private:
  struct Snapshot {
    std::string tokenPath, tokenString, daemon, daemonMoniker, daemonUser;
  };
  convoy::Error refreshLocked();
  void getTokenFromStr(const std::string& s);
  // Whether to fall back to the agent, and the failure.
  std::pair<bool, convoy::Error> getTokenFromPath(const std::string& path);
  bool enableFallBack(const std::string& v) const { return v == "1"; }
  bool refreshAgentSocketPath();
  convoy::Error pullTokenFromDaemon(bool changed);
  void pullTokenFromVistaAgentDaemon(const Snapshot& snap);
  void EmitCounter(std::string_view name, const metrics::Tags& extra = {});
  void setToken(std::string token, std::string source);
  void log(std::string_view level, std::string_view line);
  void daemonRoutine();

  HelperSettings s_;
  convoy::Clock& clock_;
  std::shared_ptr<metrics::Emitter> emitter_;
  IdentityFile& identityFile_;

  mutable std::shared_mutex tokenMu_;
  std::string token_;
  std::string source_;
  std::string socketPath_;
  int64_t lastRefresh_ = 0;
  bool firstPass_ = false;

  std::mutex refreshMu_;
  std::unique_ptr<WorkloadClient> client_;

  convoy::CancelFunc cancel_;
  convoy::Context ctx_;
  std::jthread worker_;
};

// The process-wide helper, made on first use.
JwtHelper& DefaultHelper();
convoy::Result<std::string> GetJwtSVID();
// Starts the process's background worker once; Stop ends it at process exit.
void StartDaemonRoutine();
void StopDaemonRoutine();

}  // namespace env::trustline
