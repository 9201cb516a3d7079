#include "lib/rpc/pkg/circuitbreak/cbsuite.h"

#include "lib/platform/format.h"
#include "lib/rpc/pkg/discovery/discovery.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::circuitbreak {

namespace re = brisk::rpcerrors;
namespace bc = basekit::circuitbreak;

namespace {

const char* const kServiceCBKey = "service";
const char* const kInstanceCBKey = "instance";
const char* const kCBConfigKey = "cb_config";

// The breakers of a panel that are not closed, or a message saying all are.
std::optional<DumpMap> breakerReport(const std::shared_ptr<Panel>& panel) {
  if (!panel) return std::nullopt;
  DumpMap out;
  for (const auto& [key, b] : panel->DumpBreakers()) {
    if (!b || b->State() == bc::State::Closed) continue;
    auto m = b->Metricer();
    DumpMap entry;
    entry["state"] = b->State();
    entry["successes in 10s"] = m->Successes();
    entry["failures in 10s"] = m->Failures();
    entry["timeouts in 10s"] = m->Timeouts();
    entry["error rate in 10s"] = m->ErrorRate();
    out[key] = std::move(entry);
  }
  if (out.empty()) out["msg"] = std::string("all circuit breakers are in closed state");
  return out;
}

}  // namespace

CBConfig GetDefaultCBConfig() { return CBConfig{true, 0.5, 200}; }

std::shared_ptr<CBConfig> DeepCopy(const CBConfig* c) {
  if (c == nullptr) return nullptr;
  return std::make_shared<CBConfig>(*c);
}

bool Equals(const CBConfig* a, const CBConfig* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

std::shared_ptr<configmanager::ConfigValueItem> CBConfigItem::DeepCopy() const {
  return std::make_shared<CBConfigItem>(*this);
}

bool CBConfigItem::EqualsTo(const configmanager::ConfigValueItem& other) const {
  const auto& o = configmanager::SameKind<CBConfigItem>(other);
  return Equals(this, &o);
}

convoy::Error CBConfigItem::DecodeJSON(const configmanager::JSON& v) {
  CONVOY_TRY(configmanager::ExpectObject(v, "circuit breaker config"));
  if (v.is_null()) return {};
  CONVOY_TRY(configmanager::ReadBool(v, "enable", &Enable));
  CONVOY_TRY(configmanager::ReadDouble(v, "err_rate", &ErrRate));
  CONVOY_TRY(configmanager::ReadInt64(v, "min_sample", &MinSample));
  return {};
}

const configmanager::Initializer& CBConfigItemInitializer() {
  static const configmanager::Initializer init =
      configmanager::JsonInitializer<CBConfigItem>([] { return std::make_shared<CBConfigItem>(); });
  return init;
}

std::string RPCInfo2Key(const std::shared_ptr<rpcinfo::RPCInfo>& ri) {
  if (!ri) return {};
  auto from = ri->From();
  auto to = ri->To();
  std::string fromService = from ? from->ServiceName() : std::string();
  std::string toService = to ? to->ServiceName() : std::string();
  std::string method = to ? to->Method() : std::string();
  return fromService + "/" + toService + "/" + method;
}

CBConfig CBSuite::state::serviceConfig(const std::string& key) {
  std::lock_guard lk(serviceCfgMu);
  return serviceCBConfig.try_emplace(key, GetDefaultCBConfig()).first->second;
}

CBConfig CBSuite::state::instanceConfig() {
  std::shared_lock lk(instanceCfgMu);
  return instanceCBConfig;
}

void CBSuite::state::report(const char* layerName, const std::string& key, bc::State from, bc::State to,
                            const bc::Metricer& m) {
  std::shared_ptr<event::Queue> q;
  {
    std::lock_guard lk(eventsMu);
    q = events;
  }
  if (!q) return;
  bc::Counts c = m.Counts();
  int64_t sum = c.successes + c.failures + c.timeouts;
  double rate = sum == 0 ? 0.0 : double(c.failures + c.timeouts) / double(sum);
  auto ev = std::make_shared<event::Event>();
  ev->Name = std::string(layerName) + "_cb";
  ev->Time = convoy::RealClock().Now();
  ev->Detail = convoy::Sprintf("%s: %s -> %s, (succ: %d, err: %d, timeout: %d, rate: %f)", key, bc::String(from),
                               bc::String(to), c.successes, c.failures, c.timeouts, rate);
  q->Push(std::move(ev));
}

CBSuite::CBSuite(GenServiceCBKeyFunc genKey) : genServiceCBKey_(std::move(genKey)), st_(std::make_shared<state>()) {
  st_->instanceCBConfig = GetDefaultCBConfig();
}

// Panels stop advancing when their last holder drops them, not here: a
// retry container keeps using the service panel of a suite it let go.
CBSuite::~CBSuite() {
  if (bus_) bus_->Unwatch("discovery_change", event::BindCallback(this, nullptr));
}

std::shared_ptr<CBSuite> NewCBSuite(GenServiceCBKeyFunc genKey) { return std::make_shared<CBSuite>(std::move(genKey)); }

void CBSuite::initServiceCB() {
  std::lock_guard lk(layerMu_);
  if (service_) return;
  if (!genServiceCBKey_) genServiceCBKey_ = &RPCInfo2Key;
  auto st = st_;
  bc::Options opts;
  opts.ShouldTripWithKey = [st](const std::string& key) -> bc::TripFunc {
    CBConfig c = st->serviceConfig(key);
    return bc::RateTripFunc(c.ErrRate, c.MinSample);
  };
  auto panel = bc::NewPanel(
      [st](const std::string& key, bc::State from, bc::State to, const bc::Metricer& m) {
        st->report(kServiceCBKey, key, from, to, m);
      },
      opts);
  auto l = std::make_shared<layer>();
  l->panel = std::shared_ptr<Panel>(std::move(*panel));
  auto genKey = genServiceCBKey_;
  l->control.GetKey = [st, genKey](const convoy::Context& ctx, const std::any&) -> std::pair<std::string, bool> {
    std::string key = genKey(rpcinfo::GetRPCInfo(ctx));
    return {key, st->serviceConfig(key).Enable};
  };
  l->control.GetErrorType = &ErrorTypeOnServiceLevel;
  l->control.DecorateError = [](const convoy::Context&, const std::any&, const convoy::Error&) {
    return re::ErrServiceCircuitbreak;
  };
  service_ = std::move(l);
}

void CBSuite::initInstanceCB() {
  std::lock_guard lk(layerMu_);
  if (instance_) return;
  auto st = st_;
  bc::Options opts;
  opts.ShouldTripWithKey = [st](const std::string&) -> bc::TripFunc {
    CBConfig c = st->instanceConfig();
    return bc::RateTripFunc(c.ErrRate, c.MinSample);
  };
  auto panel = bc::NewPanel(
      [st](const std::string& key, bc::State from, bc::State to, const bc::Metricer& m) {
        st->report(kInstanceCBKey, key, from, to, m);
      },
      opts);
  auto l = std::make_shared<layer>();
  l->panel = std::shared_ptr<Panel>(std::move(*panel));
  l->control.GetKey = [st](const convoy::Context& ctx, const std::any&) -> std::pair<std::string, bool> {
    auto ri = rpcinfo::GetRPCInfo(ctx);
    auto to = ri ? ri->To() : nullptr;
    auto addr = to ? to->Address() : std::nullopt;
    return {addr ? addr->String() : std::string(), st->instanceConfig().Enable};
  };
  l->control.GetErrorType = &ErrorTypeOnInstanceLevel;
  l->control.DecorateError = [](const convoy::Context&, const std::any&, const convoy::Error&) {
    return re::ErrInstanceCircuitbreak;
  };
  instance_ = std::move(l);
}

endpoint::Middleware CBSuite::ServiceCBMW() {
  initServiceCB();
  std::lock_guard lk(layerMu_);
  return NewCircuitBreakerMW(service_->control, service_->panel);
}

endpoint::Middleware CBSuite::InstanceCBMW() {
  initInstanceCB();
  std::lock_guard lk(layerMu_);
  return NewCircuitBreakerMW(instance_->control, instance_->panel);
}

std::shared_ptr<Panel> CBSuite::ServicePanel() {
  initServiceCB();
  std::lock_guard lk(layerMu_);
  return service_->panel;
}

Control CBSuite::ServiceControl() {
  initServiceCB();
  std::lock_guard lk(layerMu_);
  return service_->control;
}

void CBSuite::UpdateServiceCBConfig(const std::string& key, const CBConfig& cfg) {
  std::lock_guard lk(st_->serviceCfgMu);
  st_->serviceCBConfig[key] = cfg;
}

void CBSuite::UpdateInstanceCBConfig(const CBConfig& cfg) {
  std::unique_lock lk(st_->instanceCfgMu);
  st_->instanceCBConfig = cfg;
}

void CBSuite::SetEventBusAndQueue(std::shared_ptr<event::Bus> bus, std::shared_ptr<event::Queue> queue) {
  {
    std::lock_guard lk(st_->eventsMu);
    st_->events = std::move(queue);
  }
  if (!bus) return;
  // The watcher holds the suite weakly: a change that arrives after the
  // suite is gone finds nothing to do.
  std::weak_ptr<CBSuite> weak = weak_from_this();
  bus->Watch("discovery_change", event::BindCallback(this, [weak](const event::EventPtr& ev) {
               if (auto s = weak.lock()) s->onDiscoveryChange(ev);
             }));
  bus_ = std::move(bus);
}

void CBSuite::onDiscoveryChange(const event::EventPtr& ev) {
  const auto* ch = ev ? std::any_cast<discovery::Change>(&ev->Extra) : nullptr;
  if (ch == nullptr) return;
  std::shared_ptr<Panel> panel;
  {
    std::lock_guard lk(layerMu_);
    if (instance_) panel = instance_->panel;
  }
  if (!panel) return;
  for (const auto& ins : ch->Removed)
    if (ins) panel->RemoveBreaker(ins->Address().String());
}

DumpMap CBSuite::Dump() {
  std::shared_ptr<Panel> sp, ip;
  {
    std::lock_guard lk(layerMu_);
    if (service_) sp = service_->panel;
    if (instance_) ip = instance_->panel;
  }
  DumpMap out;
  if (auto r = breakerReport(sp)) out[kServiceCBKey] = std::move(*r);
  if (auto r = breakerReport(ip)) out[kInstanceCBKey] = std::move(*r);
  std::map<std::string, CBConfig> svc;
  {
    std::lock_guard lk(st_->serviceCfgMu);
    svc.insert(st_->serviceCBConfig.begin(), st_->serviceCBConfig.end());
  }
  DumpMap cfg;
  cfg[kServiceCBKey] = std::move(svc);
  cfg[kInstanceCBKey] = st_->instanceConfig();
  out[kCBConfigKey] = std::move(cfg);
  return out;
}

convoy::Error CBSuite::Close() {
  std::lock_guard lk(layerMu_);
  if (service_) service_->panel->Close();
  if (instance_) instance_->panel->Close();
  service_.reset();
  instance_.reset();
  return {};
}

endpoint::Middleware ServiceCBMW(const std::shared_ptr<CBSuite>& s) {
  if (!s) return &endpoint::DummyMiddleware;
  return s->ServiceCBMW();
}

endpoint::Middleware InstanceCBMW(const std::shared_ptr<CBSuite>& s) {
  if (!s) return &endpoint::DummyMiddleware;
  return s->InstanceCBMW();
}

}  // namespace brisk::circuitbreak
