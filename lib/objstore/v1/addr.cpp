#include "lib/objstore/v1/addr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "lib/logging/log.h"
#include "lib/objstore/v1/errors.h"
#include "lib/objstore/v1/rand.h"
#include "lib/objstore/v1/wayfind.h"
#include "lib/platform/http/dial.h"

namespace objstore::v1 {

// ------------------------------------------------------------------ random

namespace {
std::mutex& randMu() {
  static std::mutex mu;
  return mu;
}
std::mt19937_64& randGen() {
  static std::mt19937_64 g(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  return g;
}
}  // namespace

int64_t randInt63n(int64_t n) {
  if (n <= 0) return 0;
  std::lock_guard lk(randMu());
  return std::uniform_int_distribution<int64_t>(0, n - 1)(randGen());
}

float randFloat32() {
  std::lock_guard lk(randMu());
  return std::uniform_real_distribution<float>(0.0f, 1.0f)(randGen());
}

template <typename T>
void Shuffle(std::vector<T>& v) {
  std::lock_guard lk(randMu());
  randGen().seed(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  for (size_t i = v.size(); i > 1; --i) {
    const size_t j = std::uniform_int_distribution<size_t>(0, i - 1)(randGen());
    std::swap(v[i - 1], v[j]);
  }
}

// ------------------------------------------------------------------ allocator

addrAllocator::addrAllocator(std::vector<addr> list, int64_t threshold, convoy::TimePoint now)
    : timestamp_(now), threshHold_(threshold) {
  Shuffle(list);
  build(list);
}

void addrAllocator::build(const std::vector<addr>& list) {
  addrList_.clear();
  int64_t sum = 0;
  for (const auto& a : list) {
    sum += a.weight;
    addrList_.push_back({a.ipPort, a.weight, sum});
  }
  totalWeight_ = sum;
}

std::string addrAllocator::getOneAddr() const {
  std::shared_lock lk(rwMutex_);
  if (addrList_.empty()) return "";
  const int64_t r = randInt63n(totalWeight_);
  auto it = std::upper_bound(addrList_.begin(), addrList_.end(), r,
                             [](int64_t v, const allocInternalAddr& e) { return v < e.soFarWeightSum; });
  if (it == addrList_.end()) return addrList_.back().ipPort;
  return it->ipPort;
}

void addrAllocator::rmOneAddr(const std::string& a) {
  std::unique_lock lk(rwMutex_);
  std::vector<addr> kept;
  bool found = false;
  for (const auto& e : addrList_) {
    if (e.ipPort == a) {
      found = true;
    } else {
      kept.push_back({e.ipPort, e.weight});
    }
  }
  if (found && static_cast<int64_t>(kept.size()) > threshHold_) build(kept);
}

std::vector<addr> addrAllocator::getAddrList() const {
  std::shared_lock lk(rwMutex_);
  std::vector<addr> out;
  for (const auto& e : addrList_) out.push_back({e.ipPort, e.weight});
  return out;
}

size_t addrAllocator::size() const {
  std::shared_lock lk(rwMutex_);
  return addrList_.size();
}

int64_t addrAllocator::totalWeight() const {
  std::shared_lock lk(rwMutex_);
  return totalWeight_;
}

// ------------------------------------------------------------------ statistics

addrStatsor::addrStatsor(const std::vector<addr>& list, convoy::TimePoint now) : timestamp_(now) {
  for (const auto& a : list) addr2Stats_.emplace(a.ipPort, std::make_unique<statRecord>());
}

const statRecord* addrStatsor::record(const std::string& a) const {
  auto it = addr2Stats_.find(a);
  return it == addr2Stats_.end() ? nullptr : it->second.get();
}

void addrStatsor::cnt(const std::string& a) {
  if (auto* r = const_cast<statRecord*>(record(a))) r->totalCnt.fetch_add(1);
}

void addrStatsor::cntSucc(const std::string& a) {
  if (auto* r = const_cast<statRecord*>(record(a))) {
    r->failInARowCnt.store(0);
    r->succCnt.fetch_add(1);
  }
}

int32_t addrStatsor::cntFail(const std::string& a) {
  auto* r = const_cast<statRecord*>(record(a));
  if (!r) return 0;
  r->failCnt.fetch_add(1);
  return r->failInARowCnt.fetch_add(1) + 1;
}

int64_t succRatioOf(const statRecord* r) {
  if (!r) return 100;
  const int64_t total = r->totalCnt.load(), fail = r->failCnt.load();
  if (total == 0 || fail == 0) return 100;
  const int64_t c = fail * 100 / total;
  if (c >= 100) return 0;
  if (100 - c >= 98) return 100;
  return 100 - c;
}

// ------------------------------------------------------------------ detector

addrDetector::addrDetector(Settings s) : settings_(s), stop_(convoy::WithCancel(convoy::Background())) {}

addrDetector::~addrDetector() {
  stop_.cancel();
  if (loop_.joinable()) loop_.join();
}

convoy::Clock& addrDetector::clock() const { return settings_.clock ? *settings_.clock : convoy::RealClock(); }

void addrDetector::addOneAddr(const std::string& a) {
  std::unique_lock lk(rwMutex_);
  for (const auto& e : toDetectAddrList_) {
    if (e.ipPort == a) return;
  }
  toDetectAddrList_.push_back({a, clock().Now()});
}

void addrDetector::rmAddres(const std::vector<std::string>& list) {
  if (list.empty()) return;
  const std::set<std::string> drop(list.begin(), list.end());
  std::unique_lock lk(rwMutex_);
  std::erase_if(toDetectAddrList_, [&](const toDetectAddr& e) { return drop.count(e.ipPort) > 0; });
}

std::vector<std::string> addrDetector::getAddrList() const {
  std::shared_lock lk(rwMutex_);
  std::vector<std::string> out;
  for (const auto& e : toDetectAddrList_) out.push_back(e.ipPort);
  return out;
}

std::optional<std::string> addrDetector::getOneToDetect(convoy::TimePoint now) {
  std::unique_lock lk(rwMutex_);
  while (!toDetectAddrList_.empty()) {
    const auto& head = toDetectAddrList_.front();
    if (head.timestatmp < now - settings_.dropAfter) {
      toDetectAddrList_.erase(toDetectAddrList_.begin());
      continue;
    }
    if (head.timestatmp <= now - settings_.probeAfter) {
      std::string a = head.ipPort;
      toDetectAddrList_.erase(toDetectAddrList_.begin());
      return a;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool addrDetector::detect(const std::string& a) const {
  convoy::http::NetDialer d(settings_.dialTimeout);
  auto auto_ctx = convoy::WithTimeout(stop_.ctx, settings_.dialTimeout + std::chrono::seconds(1));
  auto fd = d.DialContext(auto_ctx.ctx, "tcp", a);
  auto_ctx.cancel();
  return fd.has_value();
}

bool addrDetector::detectOnce() {
  auto a = getOneToDetect(clock().Now());
  if (!a) return false;
  if (!detect(*a)) addOneAddr(*a);
  return true;
}

void addrDetector::Start() {
  loop_ = std::jthread([this] {
    while (!stop_.ctx.Done()) {
      if (!detectOnce()) clock().SleepFor(stop_.ctx, settings_.idleSleep);
    }
  });
}

std::shared_ptr<addrDetector> getDetector() {
  convoy::RealClock();  // made first, so it outlives the detector's loop
  static std::mutex mu;
  static std::shared_ptr<addrDetector> d;
  std::lock_guard lk(mu);
  if (!d) {
    d = std::make_shared<addrDetector>(addrDetector::Settings{});
    d->Start();
  }
  return d;
}

// ------------------------------------------------------------------ manager

const std::string& testNoxapiAddr() {
  static const std::string v = [] {
    const char* e = std::getenv("TEST_NOXAPI_ADDR");
    return std::string(e ? e : "");
  }();
  return v;
}

namespace {
// Read while the process starts.
[[maybe_unused]] const std::string& kTestAddrAtStart = testNoxapiAddr();
}  // namespace

std::shared_ptr<addrManager> addrManager::newAddrManager(std::string cluster, std::string idc,
                                                         std::string serviceName, AddrManagerSettings s) {
  std::shared_ptr<addrManager> m(new addrManager());
  m->settings_ = std::move(s);
  m->detector_ = m->settings_.detector ? m->settings_.detector : getDetector();
  m->alloctor_ = std::make_shared<addrAllocator>(std::vector<addr>{}, 0, m->clock().Now());
  m->statsor_ = std::make_shared<addrStatsor>(std::vector<addr>{}, m->clock().Now());
  m->cluster_ = std::move(cluster);
  m->idc_ = std::move(idc);
  m->serviceName_ = std::move(serviceName);
  return m;
}

std::shared_ptr<addrManager> addrManager::newAddrManagerWithWayfind(std::string cluster, std::string idc,
                                                                    std::string serviceName,
                                                                    std::shared_ptr<wayfindTask> task,
                                                                    AddrManagerSettings s) {
  auto m = newAddrManager(std::move(cluster), std::move(idc), std::move(serviceName), std::move(s));
  m->wayfindTask_ = std::move(task);
  m->useWayfind_ = true;
  return m;
}

convoy::Clock& addrManager::clock() const { return settings_.clock ? *settings_.clock : convoy::RealClock(); }

std::string addrManager::getAddr() {
  std::shared_ptr<addrAllocator> alloc;
  std::shared_ptr<addrStatsor> stats;
  {
    std::lock_guard lk(mutex_);
    if (clock().Now() - lastRefreshTS_ > settings_.refreshGap) {
      if (convoy::Error e = refresh(); e) logging::Warn("10s gap refresh error: %s\n", e.Text());
    }
    if (alloctor_->size() == 0) {
      if (convoy::Error e = refresh(); e) logging::Warn("0 addrlist refresh error: %s\n", e.Text());
    }
    alloc = alloctor_;
    stats = statsor_;
  }
  std::string a = alloc->getOneAddr();
  stats->cnt(a);
  return a;
}

void addrManager::cntSucc(const std::string& a) {
  std::shared_ptr<addrStatsor> stats;
  {
    std::lock_guard lk(mutex_);
    stats = statsor_;
  }
  stats->cntSucc(a);
}

void addrManager::cntFail(const std::string& a) {
  std::shared_ptr<addrStatsor> stats;
  std::shared_ptr<addrAllocator> alloc;
  std::shared_ptr<addrDetector> det;
  {
    std::lock_guard lk(mutex_);
    stats = statsor_;
    alloc = alloctor_;
    det = detector_;
  }
  if (stats->cntFail(a) >= 3) {
    alloc->rmOneAddr(a);
    det->addOneAddr(a);
  }
}

void addrManager::fastCntFail(const std::string& a) {
  std::shared_ptr<addrAllocator> alloc;
  std::shared_ptr<addrDetector> det;
  {
    std::lock_guard lk(mutex_);
    alloc = alloctor_;
    det = detector_;
  }
  alloc->rmOneAddr(a);
  det->addOneAddr(a);
}

addrManager::Names addrManager::getServiceName() {
  if (useWayfind_ && wayfindTask_) {
    if (lastWayfindUpdateTS_ < wayfindTask_->getMonikerUpdateTS()) {
      MonikerEntry e = wayfindTask_->allocate();
      serviceName_ = e.Moniker;
      idc_ = e.Idc;
      cluster_ = e.Cluster;
      lastWayfindUpdateTS_ = wayfindTask_->getMonikerUpdateTS();
    }
  }
  return {serviceName_, cluster_, idc_};
}

convoy::Result<std::vector<std::string>> addrManager::getEndpoints(const std::string& idc, const std::string& cluster,
                                                                  const std::string& serviceName) {
  const std::string testAddrs = settings_.testAddrs ? *settings_.testAddrs : testNoxapiAddr();
  if (!testAddrs.empty()) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
      const size_t semi = testAddrs.find(';', start);
      out.push_back(testAddrs.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    return out;
  }
  const std::string name = idc.empty() ? serviceName : serviceName + ".service." + idc;
  LookupFunc lookup = settings_.lookup;
  if (!lookup) {
    lookup = [](const convoy::Context& ctx, std::string_view n, const std::vector<env::discovery::LookupOptions>& o) {
      return env::discovery::LookupName(ctx, n, o);
    };
  }
  std::vector<std::string> out;
  convoy::Error err = RetryMaxCnt(
      3, std::chrono::seconds(2),
      [&]() -> std::pair<bool, convoy::Error> {
        auto eps = lookup(convoy::Background(), name, {env::discovery::WithCluster(cluster)});
        if (!eps) return {false, eps.error()};
        if (eps->empty()) return {false, convoy::Error::New("the list of consul endpoints is empty")};
        out.clear();
        for (const auto& e : *eps) out.push_back(e.Addr);
        return {true, {}};
      },
      clock());
  if (err) return convoy::Unexpected(err);
  return out;
}

void addrManager::install(const std::vector<addr>& list, int64_t threshold) {
  alloctor_ = std::make_shared<addrAllocator>(list, threshold, clock().Now());
  statsor_ = std::make_shared<addrStatsor>(list, clock().Now());
}

std::vector<addr> addrManager::calNewAddrList(const std::vector<std::string>& endpoints) {
  const int64_t n = static_cast<int64_t>(endpoints.size());
  const auto now = clock().Now();
  const std::set<std::string> epSet(endpoints.begin(), endpoints.end());
  std::erase_if(underWeightAddrTS_, [&](const auto& kv) {
    return kv.second < now - settings_.underWeightTTL || epSet.count(kv.first) == 0;
  });
  std::map<std::string, int64_t> oldWeights;
  for (const auto& a : alloctor_->getAddrList()) oldWeights[a.ipPort] = a.weight;
  const std::vector<std::string> queued = detector_->getAddrList();
  std::vector<std::string> notExist;
  for (const auto& q : queued) {
    if (epSet.count(q) == 0) notExist.push_back(q);
  }
  detector_->rmAddres(notExist);
  const std::set<std::string> queuedSet(queued.begin(), queued.end());

  std::vector<addr> newList, candidates;
  int64_t skipped = 0;
  for (const auto& a : endpoints) {
    if (underWeightAddrTS_.count(a)) continue;
    if (queuedSet.count(a) && skipped < n / 4) {
      ++skipped;
      continue;
    }
    auto it = oldWeights.find(a);
    if (it == oldWeights.end()) {
      newList.push_back({a, 100});
      continue;
    }
    const int64_t r = succRatioOf(statsor_->record(a));
    if (r == 100) {
      newList.push_back({a, 100});
      continue;
    }
    const int64_t p = r * it->second;
    if (p >= 8000) {
      newList.push_back({a, p / 100});
    } else {
      candidates.push_back({a, p});
    }
  }
  const int64_t u = static_cast<int64_t>(newList.size());
  if (2 * u < n) {
    if (static_cast<int64_t>(candidates.size()) + u < n / 2) {
      for (auto it = underWeightAddrTS_.begin(); it != underWeightAddrTS_.end();) {
        if (static_cast<int64_t>(candidates.size() + newList.size()) > n / 2) break;
        candidates.push_back({it->first, 80});
        it = underWeightAddrTS_.erase(it);
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const addr& x, const addr& y) { return x.weight > y.weight; });
    size_t j = 0;
    for (; static_cast<int64_t>(newList.size() + j + 1) < n / 2 && j < candidates.size(); ++j) {
      newList.push_back(candidates[j]);
    }
    candidates.erase(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(j));
  }
  for (const auto& c : candidates) underWeightAddrTS_.emplace(c.ipPort, now);
  return newList;
}

convoy::Error addrManager::refresh() {
  lastRefreshTS_ = clock().Now();
  const Names names = getServiceName();
  auto eps = getEndpoints(names.idc, names.cluster.empty() ? "default" : names.cluster, names.serviceName);
  if (!eps) return eps.error();
  if (eps->empty()) return convoy::Error::New("the list of consul endpoints is empty");
  std::vector<addr> next = calNewAddrList(*eps);
  const int64_t h = static_cast<int64_t>(eps->size()) / 2;
  if (static_cast<int64_t>(next.size()) > h) {
    install(next, h);
    lastRefreshTS_ = clock().Now();
    return {};
  }
  if (alloctor_->size() == 0) {
    std::vector<addr> all;
    for (const auto& e : *eps) all.push_back({e, 100});
    install(all, h);
  }
  return convoy::Error::New(next.empty() ? "calNewAddrList generates an empty list"
                                         : "the list of newAddrList less than half of endpoints");
}

convoy::Result<std::shared_ptr<httpClient>> newHttpClient(std::string cluster, std::string idc, std::string endpoint,
                                                          std::string serviceName, TransportSettings settings,
                                                          AddrManagerSettings addrSettings) {
  if (!endpoint.empty()) return newHttpClient(std::move(cluster), std::move(endpoint), settings);
  auto m = addrManager::newAddrManager(cluster, std::move(idc), std::move(serviceName), std::move(addrSettings));
  CONVOY_TRY(m->refresh());
  return newHttpWithMonikerClient(std::move(cluster), "", m, settings);
}

std::vector<addr> addrManager::currentList() const {
  std::lock_guard lk(mutex_);
  return alloctor_->getAddrList();
}

std::map<std::string, convoy::TimePoint> addrManager::underWeight() const {
  std::lock_guard lk(mutex_);
  return underWeightAddrTS_;
}

std::shared_ptr<addrStatsor> addrManager::statsor() const {
  std::lock_guard lk(mutex_);
  return statsor_;
}

}  // namespace objstore::v1
