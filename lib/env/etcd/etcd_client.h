// The etcd key client that prefers the host's local agent (relayd) as its
// proxy: a watcher pings the agent until it answers, counting every failed
// ping, and then builds the process-wide key client, a proxy reader aimed at
// the agent wrapped in a cache that re-reads every key every 30 s.
//
//   env::etcd::StartDefaultAgentWatcher();       // at process start
//   if (auto c = env::etcd::DefaultClient()) c->cacheFetch("/k");
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "lib/env/asyncache/asyncache.h"
#include "lib/env/emitter.h"
#include "lib/env/etcd/etcd_proxy.h"
#include "lib/env/lookup_env.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace env::etcd {

// The etcd v2 client error record; its text is "100: key not found () [0]".
struct ClientError : convoy::ErrorDetail {
  int Code = 0;
  std::string Message;
  std::string Cause;
  uint64_t Index = 0;
};
convoy::Error MakeClientError(int code, std::string message, std::string cause, uint64_t index);
// The record of err (through wrapping), or null.
const ClientError* AsClientError(const convoy::Error& err);

struct AgentSettings {
  std::string host = "127.0.0.1";  // CORRAL_HOST_IP when set
  std::string port = "2150";
  convoy::Duration pingTimeout = std::chrono::milliseconds(50);  // ETCD_AGENT_PING_TIMEOUT (ms)
  bool noKeyLog = false;                                        // ETCD_DISABLE_NO_KEY_LOG set
  convoy::Duration refreshInterval = std::chrono::seconds(30);
  convoy::Duration firstWait = std::chrono::seconds(1);
  convoy::Duration maxWait = std::chrono::seconds(60);
  metrics::Tags tags = {{"lang", "cpp"}};
  std::shared_ptr<metrics::Emitter> emitter;  // metrics::Default() when null
  convoy::Clock* clock = nullptr;             // RealClock() when null
  ProxySettings proxy;                        // the reader's injectable parts
  // Where the watcher reports the switch to the agent (standard output).
  std::function<void(std::string_view line)> out;
  // The key cache's error log line ("ETCD: key=%s, err=%s"); the leveled logger when empty.
  std::function<void(std::string_view line)> infoLog;

  // The settings the environment asks for.
  static AgentSettings FromEnv(const Lookup& vars = ProcessLookup());
};

// Whether the watcher should run: DIRECT_ETCD_PROXY is not exactly "TRUE".
bool WatcherWanted(const Lookup& vars = ProcessLookup());

class Client {
 public:
  // `agentAddr` empty: the reader finds the proxy through discovery.
  Client(const AgentSettings& s, std::string agentAddr);

  // Reads through the reader, converting key-not-found and counting the read.
  std::pair<asyncache::Value, convoy::Error> cacheFetch(const std::string& key);
  EtcdProxy& etcdProxy() { return *etcdProxy_; }
  asyncache::Asyncache& aCache() { return *aCache_; }

 private:
  void emitMetrics(std::string_view op, convoy::TimePoint start, const convoy::Error& err);
  void errHandler(const std::string& key, const convoy::Error& err);

  AgentSettings s_;
  convoy::Clock& clock_;
  std::shared_ptr<metrics::Emitter> emitter_;
  std::unique_ptr<EtcdProxy> etcdProxy_;
  std::unique_ptr<asyncache::Asyncache> aCache_;
};

// Pings the agent until it answers, then builds the client. The destructor
// stops a watcher that is still waiting.
class AgentWatcher {
 public:
  explicit AgentWatcher(AgentSettings s);
  ~AgentWatcher();

  bool AgentReady() const { return ready_.load(); }
  std::string AgentAddr() const;
  // The client, once the agent has answered; null before.
  std::shared_ptr<Client> client() const;
  // Failed pings so far.
  int FailedPings() const { return failed_.load(); }

 private:
  void run();

  AgentSettings s_;
  convoy::Clock& clock_;
  convoy::CancelFunc cancel_;
  convoy::Context ctx_;
  std::atomic<bool> ready_{false};
  std::atomic<int> failed_{0};
  mutable std::shared_mutex mu_;
  std::shared_ptr<Client> client_;
  std::jthread thread_;
};

// One ping: true when the agent answers with a JSON object whose errorCode is 0.
bool pingAgent(const std::string& hostPort, convoy::Duration timeout);

// Starts the process's watcher from the environment unless DIRECT_ETCD_PROXY
// is "TRUE"; false when it was not started. Once per process.
bool StartDefaultAgentWatcher();
// Stops the process's watcher and its client's refresher (process exit).
void StopDefaultAgentWatcher();
// The process-wide key client; null until the agent has answered.
std::shared_ptr<Client> DefaultClient();

}  // namespace env::etcd
