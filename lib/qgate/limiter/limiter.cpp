#include "lib/qgate/limiter/limiter.h"

#include <algorithm>
#include <map>

#include "lib/qgate/auth/creds.h"
#include "lib/qgate/limiter/errors.h"
#include "lib/qgate/limiter/metrics.h"
#include "lib/qgate/limiter/node_choice.h"
#include "lib/qgate/quotas_client.h"
#include "lib/storagecore/log/logger.h"
#include "lib/storagecore/timex/instant.h"

namespace qgate::limiter {

namespace slog = storagecore::log;
using storagecore::timex::Instant;
using storagecore::timex::UnixNow;

namespace {

constexpr int64_t kCacheTTL = 2 * 3600 * int64_t{1000000000};
constexpr int64_t kCacheFreshTTL = 3600 * int64_t{1000000000};

std::string peerOr(const std::string& peer, const std::string& addr) { return peer.empty() ? addr : peer; }

template <typename T>
convoy::Result<T> wrapped(convoy::Result<T> r, const std::string& peer) {
  if (r) return r;
  return convoy::Unexpected(WrapError(r.error(), peer));
}

std::string joinAddrs(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) s += (i ? " " : "") + v[i];
  return s + "]";
}

}  // namespace

// ---- clientWrapper ----

convoy::Result<pb::AcquireResponse> clientWrapper::Acquire(const convoy::Context& ctx,
                                                           const pb::AcquireRequest& in) const {
  std::string peer;
  const conn::CallOption opts[] = {conn::Peer(&peer)};
  auto r = Client->Acquire(ctx, in, opts);
  return wrapped(std::move(r), peerOr(peer, Addr));
}

convoy::Result<pb::CountResponse> clientWrapper::Count(const convoy::Context& ctx, const pb::CountRequest& in) const {
  std::string peer;
  const conn::CallOption opts[] = {conn::Peer(&peer)};
  auto r = Client->Count(ctx, in, opts);
  return wrapped(std::move(r), peerOr(peer, Addr));
}

convoy::Result<pb::ReportResponse> clientWrapper::Report(const convoy::Context& ctx,
                                                         const pb::ReportRequest& in) const {
  std::string peer;
  const conn::CallOption opts[] = {conn::Peer(&peer)};
  auto r = Client->Report(ctx, in, opts);
  return wrapped(std::move(r), peerOr(peer, Addr));
}

// ---- helpers ----

std::string ActionKey(const std::string& key, const std::string& subAction) {
  if (subAction.empty()) return key;
  const auto slash = key.rfind('/');
  if (slash == std::string::npos) return key;
  return key.substr(0, slash) + "/" + subAction;
}

std::string GetTenantId(const Acquirer& acq) { return acq.RoleName == "tenant" ? acq.Role : std::string(); }

// ---- construction and options ----

Limiter::Limiter(qgate::Discover discover, std::vector<Service> services, Settings settings)
    : services_(std::move(services)),
      discover_(std::move(discover)),
      settings_(settings),
      tenantQpsLru_(10000, kCacheTTL, kCacheFreshTTL),
      tenantRateLru_(10000, kCacheTTL, kCacheFreshTTL) {}

Limiter::~Limiter() { (void)Close(); }

convoy::Result<std::shared_ptr<Limiter>> NewQgateWithMulti(qgate::Discover discover, std::vector<Service> services,
                                                           Settings settings) {
  auto l = std::make_shared<Limiter>(std::move(discover), std::move(services), settings);
  l->refreshing();
  Limiter* raw = l.get();
  // The worker ends when Close wakes it; the limiter outlives it (Close joins).
  l->refresher_ = std::jthread([raw] {
    while (raw->sleepFor(raw->settings_.refreshPeriod)) raw->refreshing();
  });
  return l;
}

convoy::Result<std::shared_ptr<Limiter>> NewQgate(qgate::Discover discover, const std::string& moniker,
                                                  const std::string& token, Settings settings) {
  return NewQgateWithMulti(std::move(discover), {Service{moniker, token}}, settings);
}

Limiter* Limiter::WithAcqTimeout(std::function<int64_t()> f) {
  getAcqTimeOut_ = std::move(f);
  return this;
}
Limiter* Limiter::WithAsyncAcqTimeout(std::function<int64_t()> f) {
  getAsyncAcqTimeOut_ = std::move(f);
  return this;
}
Limiter* Limiter::WithAsync(int workers) {
  if (async_) return this;
  async_ = true;
  return WithRestrictedAsync(workers);
}
Limiter* Limiter::WithRestrictedAsync(int workers) {
  if (workers <= 0) workers = 5;
  if (refreshCh_) return this;
  refreshCh_.emplace(static_cast<size_t>(workers));
  for (int i = 0; i < workers; i++) {
    asyncWorkers_.emplace_back([q = *refreshCh_] {
      for (;;) {
        auto job = q.Recv(convoy::Background());
        if (!job) return;  // closed and drained
        (*job)();
      }
    });
  }
  return this;
}
Limiter* Limiter::WithTokenTTL(int64_t ttl) {
  acqConf_.TokenTTL = ttl > 0 ? ttl : 5000000000;
  return this;
}
Limiter* Limiter::WithDenyOnInsufficient(bool deny) {
  acqConf_.DenyOnInsufficient = deny;
  return this;
}
Limiter* Limiter::WithLocalLimitConfig(TenantFn defaultQps, TenantFn defaultRate, std::function<bool()> useLastToken,
                                       TenantIntFn maxLocalLimitLevel, TenantIntFn maxOverLevelCount,
                                       TenantIntFn localLimitGain) {
  getDefaultTenantQps_ = std::move(defaultQps);
  getDefaultTenantRate_ = std::move(defaultRate);
  useLastToken_ = std::move(useLastToken);
  getMaxLocalLimitLevel_ = std::move(maxLocalLimitLevel);
  getMaxOverLevelCount_ = std::move(maxOverLevelCount);
  getLocalLimitGain_ = std::move(localLimitGain);
  return this;
}
Limiter* Limiter::WithNoConsistentHash(bool v) {
  noConsistentHash_ = v;
  return this;
}

// ---- acquisition ----

std::shared_ptr<RemoteAcquirer> Limiter::newAcquirer(const Acquirer& acq) {
  if (acq.Async && refreshCh_) return std::make_shared<asyncAcquirer>(acq, acqConf_, *refreshCh_);
  return std::make_shared<acquirer>(acq, acqConf_);
}

std::pair<int64_t, int64_t> Limiter::load(Acquirers& map, const Acquirer& acq, bool incoming, int64_t n) {
  // Without a sub-action the action key is the key itself: no copy is made.
  std::string built;
  std::string_view actionKey = acq.Key;
  if (!acq.SubAction.empty()) actionKey = built = ActionKey(acq.Key, acq.SubAction);
  const AcqKeyRef key{actionKey, acq.Priority, acq.QuotaType};
  std::shared_ptr<RemoteAcquirer> ra;
  {
    std::shared_lock lk(map.mu);
    if (auto it = map.m.find(key); it != map.m.end()) ra = it->second;
  }
  if (!ra) {
    auto fresh = newAcquirer(acq);
    std::unique_lock lk(map.mu);
    // The first insert wins.
    ra = map.m.emplace(AcqKey{std::string(actionKey), acq.Priority, acq.QuotaType}, fresh).first->second;
  }
  if ((ra->IsAsync() && !acq.Async) || (!ra->IsAsync() && acq.Async && refreshCh_)) {
    ra = newAcquirer(acq);
    std::unique_lock lk(map.mu);
    map.m.insert_or_assign(AcqKey{std::string(actionKey), acq.Priority, acq.QuotaType}, ra);
  }
  const int64_t granted = acquire(ra, acq, incoming, n);
  if (granted > 0) return {granted, 0};
  metricsAcquireOutOfQuota(acq, "local");
  return {0, acqConf_.Interval};
}

int64_t Limiter::acquire(const std::shared_ptr<RemoteAcquirer>& ra, const Acquirer& acq, bool incoming, int64_t n) {
  const int64_t start = UnixNow();
  auto nodes = clients_.Load();
  int64_t out;
  if (nodes->empty()) {
    metricsAcquireUnavailable();
    out = n;
  } else {
    const auto idx = static_cast<size_t>(pickNode(acq.Key, static_cast<int32_t>(nodes->size()), noConsistentHash_));
    if (ra->IsAsync()) {
      // An asynchronous acquirer runs the action later on a worker: it owns
      // copies of everything it uses.
      out = static_cast<int64_t>(ra->Acquire(
          static_cast<uint64_t>(n), incoming,
          [this, ra = std::weak_ptr<RemoteAcquirer>(ra), nodes, idx, acq, n](uint64_t amount) {
            auto self = ra.lock();
            if (!self) return AcquireResult{amount != 0 ? amount : static_cast<uint64_t>(n), pb::AcquireStatus::ReqFailed, 0};
            return remote(self, (*nodes)[idx], acq, n, amount);
          }));
    } else {
      // A synchronous acquirer runs the action, if at all, before it returns:
      // the action borrows this frame, and most calls (which hand out what
      // was granted before) neither copy the request nor allocate.
      const clientWrapper& node = (*nodes)[idx];
      auto action = [&](uint64_t amount) { return remote(ra, node, acq, n, amount); };
      out = static_cast<int64_t>(ra->Acquire(static_cast<uint64_t>(n), incoming, std::cref(action)));
    }
  }
  ra->clientLatency.emit(start, acq);
  return out;
}

AcquireResult Limiter::remote(const std::shared_ptr<RemoteAcquirer>& ra, const clientWrapper& node,
                              const Acquirer& acq, int64_t n, uint64_t amount) {
  const int64_t start = UnixNow();
  int64_t timeout = settings_.defaultAcqTimeout;
  if (ra->IsAsync() && getAsyncAcqTimeOut_) {
    timeout = getAsyncAcqTimeOut_();
  } else if (getAcqTimeOut_) {
    timeout = getAcqTimeOut_();
  }
  metricsAcqToken(acq, amount);
  pb::AcquireRequest req;
  req.Key = acq.Key;
  req.Acquire = amount;
  req.QuotaType = acq.QuotaType;
  req.Priority = acq.Priority;
  req.RoleName = acq.RoleName;
  req.Role = acq.Role;
  req.Action = acq.Action;
  req.SubAction = acq.SubAction;
  req.Pacing = acq.Pacing;
  auto [ctx, cancel] = convoy::WithTimeout(convoy::Background(), std::chrono::nanoseconds(timeout));
  auto resp = node.Acquire(ctx, req);
  cancel();
  {
    const int64_t us = (UnixNow() - start) / 1000;
    const v3wrapper::Value t = Observe(us);
    const v3wrapper::Value c = IncrCounter(1);
    (void)metrics()
        ->acquireLatency
        .WithTags({Tag("roleName", acq.RoleName), Tag("role", acq.Role), Tag("peer", node.Addr),
                   Tag("async", acq.Async ? "true" : "false")})
        .Emit2(&t, &c);
  }
  if (!resp) {
    metricsAcquireError(conn::CodeName(conn::CodeOf(resp.error())), node.Addr, acq.Async);
    const uint64_t fallback = amount != 0 ? amount : static_cast<uint64_t>(n);
    if (useLastToken_ && useLastToken_()) {
      const std::string tenant = GetTenantId(acq);
      const int level = getMaxLocalLimitLevel_ ? getMaxLocalLimitLevel_(tenant) : 80;
      const int count = getMaxOverLevelCount_ ? getMaxOverLevelCount_(tenant) : 2;
      const int gain = getLocalLimitGain_ ? getLocalLimitGain_(tenant) : 100;
      return {localAcquire(*ra, acq, fallback, level, count, gain), pb::AcquireStatus::ReqFailed, 0};
    }
    return {fallback, pb::AcquireStatus::ReqFailed, 0};
  }
  if (resp->Status == pb::AcquireStatus::OutOfQuota) metricsAcquireOutOfQuota(acq, "global");
  metricsAcquireQuota(acq, resp->Acquired);
  return {resp->Acquired, resp->Status, resp->Prop};
}

uint64_t Limiter::localAcquire(RemoteAcquirer& ra, const Acquirer& acq, uint64_t fallback, int level, int count,
                               int gain) {
  if (ra.UseDefaultTenantQos(level, count)) {
    Bucket b = GetDefaultTenantQosLimiter(acq.QuotaType, GetTenantId(acq));
    if (!b) return fallback;
    const auto f = static_cast<int64_t>(fallback);
    return static_cast<uint64_t>(b->AcquireN(Instant(UnixNow()), f, f, f).first);
  }
  return ra.LocalAcquire(static_cast<int64_t>(fallback), level, count, gain);
}

Limiter::Bucket Limiter::GetDefaultTenantQosLimiter(pb::QuotaType qt, const std::string& tenant) {
  if (tenant.empty()) return nullptr;
  const bool reqs = qt == pb::QuotaType::Get || qt == pb::QuotaType::Put;
  const TenantFn& fn = reqs ? getDefaultTenantQps_ : getDefaultTenantRate_;
  auto& cache = reqs ? tenantQpsLru_ : tenantRateLru_;
  if (!fn || fn(tenant) <= 0) return nullptr;
  std::optional<Bucket> found;
  {
    std::shared_lock lk(mu_);
    found = cache.Load(convoy::Background(), tenant, nullptr).first;
  }
  const int64_t limit = fn(tenant);
  if (found && *found) {
    if (static_cast<int64_t>((*found)->Limit()) != limit) {
      std::unique_lock lk(mu_);
      (*found)->Set(static_cast<double>(limit), limit);
    }
    return *found;
  }
  std::unique_lock lk(mu_);
  if (auto again = cache.Load(convoy::Background(), tenant, nullptr).first; again && *again) return *again;
  auto b = std::make_shared<storagecore::rate::AtomicLimiter>(static_cast<double>(limit), limit);
  cache.Store(tenant, b);
  return b;
}

std::pair<int64_t, int64_t> Limiter::Acquire(const convoy::Context&, const Acquirer& acq, int64_t n) {
  return load(rate_, acq, false, n);
}

int64_t Limiter::AcquireQPS(const convoy::Context&, const Acquirer& acq, int64_t n) {
  return load(qps_, acq, false, n).first;
}

bool Limiter::IsExceedLimit(const convoy::Context&, const Acquirer& acq) {
  return load(rate_, acq, true, 1).first == 0;
}

// ---- count and report ----

convoy::Result<CountState> Limiter::Count(const convoy::Context& ctx, const CountAcquirer& c) {
  auto nodes = clients_.Load();
  if (nodes->empty()) {
    metricsAcquireUnavailable();
    return CountState{};
  }
  const auto& node = (*nodes)[static_cast<size_t>(jumpHash(fnv1a64(c.Key), static_cast<int32_t>(nodes->size())))];
  pb::CountRequest req;
  req.Key = c.Key;
  req.Node = c.Node;
  req.PrevCount = c.PrevCount;
  req.Count = c.Count;
  auto resp = node.Count(ctx, req);
  if (!resp) return convoy::Unexpected(resp.error());
  const CountState st{resp->Count, resp->Total, resp->Limit};
  if (st.Limit > 0 && st.Limit < st.Total) return convoy::Unexpected(ErrExceedCountLimit);
  return st;
}

convoy::Error Limiter::Report(const convoy::Context& ctx, const std::vector<CountAcquirer>& cs) {
  if (cs.empty()) return {};
  auto nodes = clients_.Load();
  const size_t n = nodes->size();
  if (n == 0) {
    metricsAcquireUnavailable();
    return {};
  }
  std::vector<pb::ReportRequest> reqs(n);
  for (auto& r : reqs) {
    r.Node = cs.front().Node;
    r.Keys.reserve(cs.size() / n + 64);
  }
  for (const auto& c : cs) {
    pb::CountState s;
    s.Key = c.Key;
    s.PrevCount = c.PrevCount;
    s.Count = c.Count;
    s.Version = c.Version;
    reqs[static_cast<size_t>(jumpHash(fnv1a64(c.Key), static_cast<int32_t>(n)))].Keys.push_back(std::move(s));
  }
  std::string joined;
  convoy::Error first;
  for (size_t i = 0; i < n; i++) {
    if (reqs[i].Keys.empty()) continue;
    const int64_t start = UnixNow();
    auto resp = (*nodes)[i].Report(ctx, reqs[i]);
    const v3wrapper::Value cnt = WithSuffix("count").IncrCounter(1);
    const v3wrapper::Value lat = WithSuffix("latency").Observe((UnixNow() - start) / 1000);
    (void)metrics()->acquireReport.WithTags({}).Emit2(&cnt, &lat);
    if (!resp) {
      const v3wrapper::Value e = WithSuffix("error").IncrCounter(1);
      (void)metrics()->acquireReport.WithTags({Tag("code", conn::CodeName(conn::CodeOf(resp.error())))}).Emit1(&e);
      if (!first) {
        first = resp.error();
        joined = resp.error().Text();
      } else {
        joined += "; " + resp.error().Text();
      }
    }
  }
  if (!first) return {};
  return joined == first.Text() ? first : convoy::Error::New(joined);
}

// ---- node refresh and close ----

bool Limiter::sleepFor(int64_t d) {
  std::unique_lock lk(stopMu_);
  return !stopCv_.wait_for(lk, std::chrono::nanoseconds(d), [this] { return closing_; });
}

void Limiter::refreshing() {
  auto old = clients_.Load();
  std::vector<std::string> addrs;
  std::map<std::string, std::string> tokens;
  for (const Service& s : services_) {
    auto r = discover_(s.Moniker);
    if (!r) {
      slog::Errorf("qgate refresh error: %v, moniker: %s no endpoints %v", r.error().Text(), s.Moniker, true);
      continue;
    }
    for (const auto& a : *r) {
      addrs.push_back(a);
      tokens[a] = s.Token;
    }
  }
  if (addrs.empty()) {
    slog::Errorf("qgate refresh no endpoints");
    return;
  }
  std::sort(addrs.begin(), addrs.end());
  if (addrs.size() == old->size()) {
    bool same = true;
    for (size_t i = 0; i < addrs.size() && same; i++) same = addrs[i] == (*old)[i].Addr;
    if (same) return;
  }
  std::vector<clientWrapper> fresh;
  for (const auto& a : addrs) {
    conn::DialOptions o;
    o.dialTimeout = std::chrono::nanoseconds(settings_.dialTimeout);
    o.creds = std::make_shared<auth::Creds>(tokens[a]);
    auto [ctx, cancel] = convoy::WithTimeout(convoy::Background(), std::chrono::nanoseconds(settings_.dialTimeout));
    auto cc = conn::ClientConn::Dial(ctx, a, o);
    cancel();
    if (!cc) {
      slog::Errorf("qgate refresh: grpc.Dial %s error: %v", a, cc.error().Text());
      continue;
    }
    fresh.push_back(clientWrapper{a, *cc, pb::NewQgateV2Client(*cc)});
  }
  slog::Infof("qgate server change: endpoints %v old len %d, new len %d", joinAddrs(addrs), old->size(),
              fresh.size());
  if (fresh.empty()) {
    slog::Errorf("qgate refresh: not available Qgate server");
    return;
  }
  clients_.Store(std::move(fresh));
  // Calls already made on the old list get this long to finish; the old
  // connections close when the last holder lets go of them.
  sleepFor(settings_.closeDelay);
}

convoy::Error Limiter::Close() {
  {
    std::lock_guard lk(stopMu_);
    if (closing_) return {};
    closing_ = true;
  }
  stopCv_.notify_all();
  if (refresher_.joinable() && refresher_.get_id() != std::this_thread::get_id()) refresher_.join();
  if (refreshCh_) refreshCh_->Close();
  for (auto& w : asyncWorkers_) {
    if (w.joinable() && w.get_id() != std::this_thread::get_id()) w.join();
  }
  return {};
}

}  // namespace qgate::limiter
