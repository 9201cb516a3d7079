#include "lib/mysql/orvt_package.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <mutex>

#include "lib/env/asyncache/asyncache.h"
#include "lib/env/discovery_http.h"
#include "lib/env/env.h"
#include "lib/env/stdlog.h"
#include "lib/env/trustline/jwt_helper.h"
#include "lib/mysql/orvt_conn.h"
#include "lib/mysql/orvt_driver.h"
#include "lib/mysql/orvt_hint.h"
#include "lib/mysql/orvt_middleware.h"
#include "lib/platform/format.h"
#include "lib/platform/http/client.h"
#include "lib/tracing/client_span.h"

namespace convoy::mysql::orvtmysql {
namespace {

std::string orDefault(const std::function<std::string()>& fn, std::string (*fallback)()) {
  return fn ? fn() : fallback();
}

struct Slot {
  std::mutex mu;
  std::atomic<Package*> current{nullptr};
  // Replaced packages stay alive: a statement may still hold a reference.
  std::vector<std::shared_ptr<Package>> all;
};

Slot& slot() {
  static Slot* s = new Slot;
  return *s;
}

}  // namespace

std::shared_ptr<Package> NewPackage(PackageSettings s) {
  auto p = std::make_shared<Package>();
  p->clock = s.clock ? s.clock : &RealClock();
  p->vars = s.vars;
  p->moniker = orDefault(s.moniker, env::MONIKER);
  p->cluster = orDefault(s.cluster, env::Cluster);
  p->idcSource = s.idc ? s.idc : [] { return env::IDC(); };
  p->ipStr = orDefault(s.ipStr, env::IPStr);
  std::string hostIP = orDefault(s.hostIP, env::HostIP);
  int pid = s.pid ? s.pid : static_cast<int>(::getpid());

  // The sidecar's socket, the credential clients and their cache.
  p->sidecarAddr = s.vars("TRELLIS_MYSQL_ADDR");
  p->token = s.token ? s.token : [] { return env::trustline::GetJwtSVID(); };
  p->credentialService = s.credentialService;
  p->credentialFallbackURL = s.credentialFallbackURL;
  p->credentialTimeout = s.credentialTimeout;
  env::httpclient::TransportSettings ts;
  if (s.discovery) {
    auto d = s.discovery;
    ts.lookup = [d](const Context& ctx, std::string_view name, const std::vector<env::discovery::LookupOptions>& o) {
      return d->Lookup(ctx, name, o);
    };
  }
  p->discoveryClient = std::make_shared<env::httpclient::HttpClient>(
      env::httpclient::NewHttpClient({env::httpclient::WithKeepAlives(false)}, ts));
  http::ClientOptions co;
  co.connectTimeout = std::chrono::seconds(30);
  co.keepAlive = std::chrono::seconds(30);
  co.tlsHandshakeTimeout = std::chrono::seconds(10);
  co.proxy = env::FirstOf(s.vars, {"HTTP_PROXY", "http_proxy"});
  p->plainClient = std::make_shared<http::Client>(co);

  Package* raw = p.get();
  env::asyncache::Options ao;
  ao.BlockIfFirst = true;
  ao.RefreshDuration = s.credentialRefresh;
  ao.clock = s.clock;
  ao.Fetcher = [raw](const std::string& key) -> std::pair<std::any, Error> {
    auto r = getServiceInfo(*raw, key);
    if (!r) return {std::any(), r.error()};
    return {std::any(std::move(*r)), Error()};
  };
  ao.ErrHandler = [](const std::string& key, const Error& err) {
    env::StdLog(Sprintf("orvtmysql: get key %s failed, error is %s", key, err.Text()));
  };
  p->credentialCache = env::asyncache::NewAsyncache(std::move(ao));

  // Sidecar mode and the mesh tag.
  p->sidecar = s.vars("CORRAL_ENABLE_MYSQL_SIDECAR_EGRESS") == "True" && !p->sidecarAddr.empty();
  p->meshTag = p->sidecar ? "1" : "0";

  // The endpoint lookup and the wrapping function.
  auto consul = s.discovery;
  p->lookup = [consul](const std::string& name) -> Result<std::vector<std::string>> {
    auto eps = consul ? consul->Lookup(Background(), name) : env::discovery::LookupName(Background(), name);
    if (!eps) return Unexpected(eps.error());
    std::vector<std::string> out;
    for (const auto& e : *eps) out.push_back(e.Addr);
    return out;
  };
  p->wrap = Wrap;
  p->shuffle = [](std::vector<std::string>& v) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::shuffle(v.begin(), v.end(), rng);
  };

  // The hint: identity cut to 200 bytes, then defused; the host defused.
  std::string id = p->moniker == "-" ? "plover.known.known" : p->moniker;
  if (id.size() > 200) id.resize(200);
  p->hintIdentity = validate(id);
  p->hintTail = Sprintf("ip=%s, pid=%d */ ", validate(hostIP), pid);
  p->hintTailLower = p->hintTail;
  for (auto& c : p->hintTailLower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  p->hintHead = " /* moniker=" + p->hintIdentity + ", logid=";

  // Metric names.
  p->metricIdentity = p->moniker.empty() || p->moniker == "-" ? "plover.unknown.unknown" : p->moniker;
  const std::string& m = p->metricIdentity;
  p->successThroughput = Sprintf("plover.service.thrift.%s.call.success.throughput", m);
  p->successLatency = Sprintf("plover.service.thrift.%s.call.success.latency.us", m);
  p->errorThroughput = Sprintf("plover.service.thrift.%s.call.error.throughput", m);
  p->errorLatency = Sprintf("plover.service.thrift.%s.call.error.latency.us", m);
  return p;
}

const std::string& Package::idc() const {
  std::call_once(idcOnce_, [this] { idc_ = idcSource ? idcSource() : "-"; });
  return idc_;
}

const Package& Pkg() {
  Package* p = slot().current.load(std::memory_order_acquire);
  if (p) return *p;
  Init();
  return *slot().current.load(std::memory_order_acquire);
}

void SetPackage(std::shared_ptr<Package> p) {
  auto& s = slot();
  std::lock_guard lk(s.mu);
  s.current.store(p.get(), std::memory_order_release);
  s.all.push_back(std::move(p));
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!slot().current.load()) SetPackage(NewPackage());
    (void)tracing::AppendSpanMetricTags("client", spanMetricTags());
    sql::Register(kDriverName, std::make_shared<Driver>());
    (void)GetStatementMetrics();
  });
}

}  // namespace convoy::mysql::orvtmysql
