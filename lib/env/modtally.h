// The framework-version start-up report: which versions of the watched
// frameworks the program was built with, sent once to the modscope collector
// 15 s after start, from production and test-environment processes that know
// their identity, cluster and data centre. Fire-and-forget: failures are silent.
//
//   env::modtally::Startup();                         // at process start
//   env::modtally::Collect("brisk-host", "v1.4.0");   // a framework registering later
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/env/buildinfo.h"
#include "lib/env/discovery_http.h"
#include "lib/env/lookup_env.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"

namespace env::modtally {

struct Framework {
  std::string Name;
  std::string Version;
  nlohmann::json Data = nlohmann::json::object();  // left out when empty
};

struct Metadata {
  std::string MONIKER, Cluster, IDC;
};

struct Settings {
  Lookup vars = ProcessLookup();
  convoy::Clock* clock = nullptr;  // RealClock() when null
  convoy::Duration delay = std::chrono::seconds(15);
  convoy::Duration retryWait = std::chrono::seconds(5);
  convoy::Duration requestTimeout = std::chrono::seconds(5);
  int attempts = 3;
  std::string url = "http://modscope.collector/v1/collect";
  // Module path -> the name it is reported under.
  std::map<std::string, std::string> watched = {{"convoy/lib/tracing", "brisk-host"},
                                                {"convoy/lib/tidewheel", "tidewheel"}};
  std::function<const buildinfo::BuildInfo*()> buildInfo;  // ReadBuildInfo when empty
  std::function<bool()> reportingEnv;                       // IsProduct() || IsBench() when empty
  std::function<Metadata()> metadata;                       // MONIKER, Cluster, IDC when empty
  std::shared_ptr<httpclient::HttpClient> client;           // a discovery-resolving client when null
};

class Reporter {
 public:
  explicit Reporter(Settings s = {});
  ~Reporter();
  // Cancels a scheduled report and waits for one in progress (process exit).
  void Stop();

  // The start-up step: the disabled switch, then every watched module found.
  void Startup();
  void Collect(const std::string& name, const std::string& version, nlohmann::json data = nlohmann::json::object());

  bool Disabled() const { return disabled_; }
  // Requests sent so far (whatever their reply).
  int Sent() const;

 private:
  void report(Metadata md);
  bool sendOnce(const std::string& body);

  Settings s_;
  convoy::Clock& clock_;
  bool disabled_ = false;
  mutable std::mutex mu_;  // registry and scheduled flag; held through a report
  std::map<std::string, Framework> registry_;
  nlohmann::json extra_ = nlohmann::json::object();
  bool scheduled_ = false;
  std::atomic<int> sent_{0};
  std::mutex threadMu_;
  std::vector<std::jthread> reports_;
  std::shared_ptr<convoy::Timer> timer_;
  convoy::CancelFunc cancel_;
  convoy::Context ctx_;
};

// The JSON body of a report, keys in their fixed order.
std::string encodeReport(const Metadata& md, const std::map<std::string, Framework>& frameworks,
                         const nlohmann::json& extra, const std::string& logID);

// The process's reporter.
Reporter& Default();
void Startup();
void Stop();
void Collect(const std::string& name, const std::string& version, nlohmann::json data = nlohmann::json::object());

}  // namespace env::modtally
