#include "lib/env/etcd/etcd_client.h"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/logging/logs/default_logger.h"
#include "lib/platform/format.h"
#include "lib/platform/http/body.h"
#include "lib/platform/http/client.h"

namespace env::etcd {

convoy::Error MakeClientError(int code, std::string message, std::string cause, uint64_t index) {
  auto d = std::make_shared<ClientError>();
  d->Code = code;
  d->Message = std::move(message);
  d->Cause = std::move(cause);
  d->Index = index;
  std::string text = std::to_string(code) + ": " + d->Message + " (" + d->Cause + ") [" + std::to_string(index) + "]";
  return convoy::Error::New(std::move(text)).WithDetail(std::move(d));
}

const ClientError* AsClientError(const convoy::Error& err) { return convoy::As<ClientError>(err); }

AgentSettings AgentSettings::FromEnv(const Lookup& vars) {
  AgentSettings s;
  s.noKeyLog = !vars("ETCD_DISABLE_NO_KEY_LOG").empty();
  if (std::string h = vars("CORRAL_HOST_IP"); !h.empty()) s.host = h;
  std::string t = vars("ETCD_AGENT_PING_TIMEOUT");
  long long ms = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), ms);
  if (!t.empty() && ec == std::errc() && p == t.data() + t.size() && ms > 0) s.pingTimeout = std::chrono::milliseconds(ms);
  return s;
}

bool WatcherWanted(const Lookup& vars) { return vars("DIRECT_ETCD_PROXY") != "TRUE"; }

Client::Client(const AgentSettings& s, std::string agentAddr)
    : s_(s),
      clock_(s.clock ? *s.clock : convoy::RealClock()),
      emitter_(s.emitter ? s.emitter : metrics::Default()) {
  std::vector<Option> opts{CacheTime(convoy::Duration(0))};
  if (!agentAddr.empty()) opts.push_back(WithAddr(agentAddr));
  ProxySettings ps = s.proxy;
  if (!ps.clock) ps.clock = s.clock;
  etcdProxy_ = NewEtcdProxy(std::move(opts), std::move(ps));
  asyncache::Options ao;
  ao.BlockIfFirst = true;
  ao.RefreshDuration = s.refreshInterval;
  ao.Fetcher = [this](const std::string& key) { return cacheFetch(key); };
  ao.ErrHandler = [this](const std::string& key, const convoy::Error& err) { errHandler(key, err); };
  ao.ChangeHandler = [](const std::string&, const asyncache::Value&, const asyncache::Value&) {};
  ao.IsSame = [](const std::string&, const asyncache::Value&, const asyncache::Value&) { return false; };
  ao.clock = s.clock;
  aCache_ = asyncache::NewAsyncache(std::move(ao));
}

std::pair<asyncache::Value, convoy::Error> Client::cacheFetch(const std::string& key) {
  const convoy::TimePoint start = clock_.Now();
  auto [value, err] = etcdProxy_->Get(key);
  if (IsKeyNotFound(err)) err = MakeClientError(100, "key not found", "", 0);
  emitMetrics("get", start, err);
  if (err) return {asyncache::Value(), err};
  return {asyncache::Value(std::move(value)), {}};
}

void Client::emitMetrics(std::string_view op, convoy::TimePoint start, const convoy::Error& err) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const std::string o(op);
  if (err) (void)emitter_->EmitCounter("etcd.req", o + ".error.count", 1, s_.tags);
  (void)emitter_->EmitCounter("etcd.req", o + ".count", 1, s_.tags);
  auto nowMs = duration_cast<milliseconds>(clock_.Now().time_since_epoch()).count();
  auto startMs = duration_cast<milliseconds>(start.time_since_epoch()).count();
  (void)emitter_->EmitTimer("etcd.req", o + ".latency", static_cast<double>(nowMs - startMs), s_.tags);
}

void Client::errHandler(const std::string& key, const convoy::Error& err) {
  const ClientError* ce = AsClientError(err);
  if ((ce && ce->Code == 100) || s_.noKeyLog) return;
  if (s_.infoLog) {
    s_.infoLog(convoy::Sprintf("ETCD: key=%s, err=%s", key, err.Text()));
  } else {
    logs::Info("ETCD: key=%s, err=%s", key, err.Text());
  }
}

bool pingAgent(const std::string& hostPort, convoy::Duration timeout) {
  static convoy::http::Client* client = new convoy::http::Client();
  convoy::http::Request req;
  req.url = "http://" + hostPort + "/agent/ping";
  auto [ctx, cancel] = convoy::WithTimeout(convoy::Background(), timeout);
  auto resp = client->Do(ctx, std::move(req));
  if (!resp) return false;
  auto body = convoy::http::ReadAll(*(*resp)->Body, 1 << 16);
  (*resp)->Body->Close();
  cancel();
  if (!body) return false;
  nlohmann::json j = nlohmann::json::parse(*body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto it = j.find("errorCode");
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  return it->get<int64_t>() == 0;
}

AgentWatcher::AgentWatcher(AgentSettings s)
    : s_(std::move(s)), clock_(s_.clock ? *s_.clock : convoy::RealClock()) {
  auto c = convoy::WithCancel(convoy::Background());
  ctx_ = c.ctx;
  cancel_ = c.cancel;
  thread_ = std::jthread([this] { run(); });
}

AgentWatcher::~AgentWatcher() {
  cancel_();
  thread_ = std::jthread();
}

std::string AgentWatcher::AgentAddr() const {
  std::shared_lock lk(mu_);
  return ready_ ? s_.host + ":" + s_.port : "";
}

std::shared_ptr<Client> AgentWatcher::client() const {
  std::shared_lock lk(mu_);
  return client_;
}

void AgentWatcher::run() {
  auto emitter = s_.emitter ? s_.emitter : metrics::Default();
  const std::string addr = s_.host + ":" + s_.port;
  convoy::Duration wait = s_.firstWait;
  while (!pingAgent(addr, s_.pingTimeout)) {
    ++failed_;
    (void)emitter->EmitStore("etcd", "agent.cannot.connect", 1, s_.tags);
    if (!clock_.SleepFor(ctx_, wait)) return;
    wait = std::min(wait * 2, s_.maxWait);
  }
  auto client = std::make_shared<Client>(s_, addr);
  {
    std::unique_lock lk(mu_);
    ready_ = true;
  }
  if (s_.out) {
    s_.out("ETCD: use relayd to access ETCD");
  } else {
    std::fputs("ETCD: use relayd to access ETCD\n", stdout);
    std::fflush(stdout);
  }
  std::unique_lock lk(mu_);
  client_ = std::move(client);
}

namespace {
std::mutex defaultMu;
AgentWatcher* defaultWatcher = nullptr;
}  // namespace

bool StartDefaultAgentWatcher() {
  std::lock_guard lk(defaultMu);
  if (defaultWatcher) return true;
  Lookup vars = ProcessLookup();
  if (!WatcherWanted(vars)) return false;
  // Lives for the process, like the client it publishes.
  defaultWatcher = new AgentWatcher(AgentSettings::FromEnv(vars));
  return true;
}

void StopDefaultAgentWatcher() {
  AgentWatcher* w;
  {
    std::lock_guard lk(defaultMu);
    w = std::exchange(defaultWatcher, nullptr);
  }
  delete w;
}

std::shared_ptr<Client> DefaultClient() {
  std::lock_guard lk(defaultMu);
  return defaultWatcher ? defaultWatcher->client() : nullptr;
}

}  // namespace env::etcd
