#include "lib/objstore/v1/wayfind.h"

#include <openssl/evp.h>

#include <algorithm>

#include "lib/env/env.h"
#include "lib/objstore/auth/canonical.h"
#include "lib/objstore/v1/client.h"
#include "lib/objstore/v1/json_read.h"
#include "lib/objstore/v1/rand.h"
#include "lib/platform/http/client.h"
#include "lib/platform/ticker.h"

namespace objstore::v1 {

using jsonread::json;

convoy::Result<MonikerInfo> decodeMonikerInfo(std::string_view body) {
  CONVOY_ASSIGN_OR_RETURN(json doc, jsonread::ParseFirst(body));
  const convoy::Error bad = convoy::Error::New("Unmarshal MonikerInfo failed");
  if (!doc.is_object()) {
    if (doc.is_null()) return convoy::Unexpected(bad);
    return convoy::Unexpected(convoy::Error::New("json: cannot unmarshal the name service's reply"));
  }
  const json* info = jsonread::Find(doc, "moniker_info");
  if (!info || info->is_null()) return convoy::Unexpected(bad);
  if (!info->is_object()) return convoy::Unexpected(convoy::Error::New("json: cannot unmarshal moniker_info"));
  MonikerInfo out;
  if (!jsonread::Int(*info, "update_time", out.UpdateTime))
    return convoy::Unexpected(convoy::Error::New("json: cannot unmarshal update_time"));
  if (const json* list = jsonread::Find(*info, "moniker"); list && !list->is_null()) {
    if (!list->is_array()) return convoy::Unexpected(convoy::Error::New("json: cannot unmarshal moniker"));
    for (const auto& e : *list) {
      MonikerEntry m;
      double w = 0;
      if (!e.is_null() && (!e.is_object() || !jsonread::Str(e, "moniker", m.Moniker) ||
                           !jsonread::Float(e, "weight", w) || !jsonread::Str(e, "idc", m.Idc) ||
                           !jsonread::Str(e, "cluster", m.Cluster)))
        return convoy::Unexpected(convoy::Error::New("json: cannot unmarshal a moniker entry"));
      m.Weight = static_cast<float>(w);
      out.Moniker.push_back(std::move(m));
    }
  }
  return out;
}

// ------------------------------------------------------------------ task

wayfindTask::wayfindTask(WayfindManager* mgr, std::string b, std::string s, std::string i, std::string c,
                         noxvEndpoint fb)
    : bucket(std::move(b)),
      noxSerName(std::move(s)),
      idc(std::move(i)),
      cluster(std::move(c)),
      fallback(std::move(fb)),
      mgr_(mgr) {}

MonikerEntry wayfindTask::defaultEntry() const { return MonikerEntry{noxSerName, 100, idc, cluster}; }

int64_t wayfindTask::getMonikerUpdateTS() const {
  std::lock_guard lk(mu_);
  return monikerUpdateTs_;
}

void wayfindTask::WithMoniker(std::vector<MonikerEntry> list) {
  std::lock_guard lk(mu_);
  moniker_ = std::move(list);
  // A remembered choice past the end of the new list is made again.
  if (lastIndex_ >= moniker_.size()) allocated_ = false;
}

void wayfindTask::setMonikerInfo(const MonikerInfo& info) {
  std::lock_guard lk(mu_);
  if (info.UpdateTime <= monikerUpdateTs_) return;
  moniker_ = info.Moniker;
  monikerUpdateTs_ = info.UpdateTime;
  allocated_ = false;
}

convoy::Result<MonikerInfo> wayfindTask::getMonikerInfo(int kind) {
  convoy::http::Request req;
  if (kind == 0) {
    const std::string name = idc.empty() ? "nox.access.wayfind" : "nox.access.wayfind.service." + idc;
    LookupFunc lookup = mgr_->settings().lookup;
    auto eps = lookup ? lookup(convoy::Background(), name, {})
                      : env::discovery::LookupName(convoy::Background(), name, {});
    if (!eps) return convoy::Unexpected(eps.error());
    if (eps->empty()) return convoy::Unexpected(convoy::Error::New("the list of consul endpoints is empty"));
    const std::string a = eps->GetOne().Addr;
    req.url = "http://" + a + "/wayfind/GetMonikerInfo?bucket=" + QueryEscape(bucket) + "&idc=" + QueryEscape(idc);
    req.header.Set("User-Agent", userAgent());
    const std::string me = mgr_->settings().myMoniker.empty() ? env::MONIKER() : mgr_->settings().myMoniker;
    req.header.Set("X-Nox-Remote-MONIKER", me);
  } else if (kind == 1) {
    std::string url = fallback.endpoint;
    // The names go into the path escaped, so a bucket with a space still
    // makes one valid URL.
    size_t from = 0;
    for (const std::string* v : {&idc, &bucket}) {
      const size_t at = url.find("%s", from);
      if (at == std::string::npos) break;
      const std::string esc = objstore::auth::URIEncode(*v, true);
      url.replace(at, 2, esc);
      from = at + esc.size();
    }
    if (url.empty()) return convoy::Unexpected(convoy::Error::New("no fallback location for this region"));
    req.url = url;
  } else {
    return convoy::Unexpected(convoy::Error::New("no source type input"));
  }
  auto ctx = convoy::WithTimeout(convoy::Background(), mgr_->settings().requestTimeout);
  auto resp = mgr_->httpClient().Do(ctx.ctx, std::move(req));
  if (!resp) return convoy::Unexpected(resp.error());
  if ((*resp)->StatusCode == 404) {
    (*resp)->Body->Close();
    return convoy::Unexpected(convoy::Error::New("not found"));
  }
  auto body = convoy::http::ReadAll(*(*resp)->Body);
  (*resp)->Body->Close();
  if (!body) return convoy::Unexpected(body.error());
  return decodeMonikerInfo(*body);
}

void wayfindTask::refreshOnce() {
  auto r = getMonikerInfo(0);
  if (r) {
    setMonikerInfo(*r);
    return;
  }
  if (r.error().Text() == "not found") return;
  if (auto fb = getMonikerInfo(1)) setMonikerInfo(*fb);
}

MonikerEntry wayfindTask::allocate() {
  std::call_once(initOnce_, [this] { refreshOnce(); });
  const MonikerEntry def = defaultEntry();
  std::lock_guard lk(mu_);
  if (moniker_.empty()) return def;
  auto fill = [&](MonikerEntry& e) {
    if (e.Moniker.empty()) {
      e = def;
    } else {
      if (e.Idc.empty()) e.Idc = def.Idc;
      if (e.Cluster.empty()) e.Cluster = def.Cluster;
    }
    return e;
  };
  if (allocated_) return fill(moniker_[lastIndex_]);
  allocated_ = true;
  if (moniker_.size() == 1) {
    lastIndex_ = 0;
    return fill(moniker_[0]);
  }
  float s = 0;
  for (const auto& e : moniker_) s += e.Weight;
  float r = randFloat32() * s;
  lastIndex_ = moniker_.size() - 1;
  for (size_t i = 0; i < moniker_.size(); ++i) {
    r -= moniker_[i].Weight;
    if (r < 0) {
      lastIndex_ = i;
      break;
    }
  }
  return fill(moniker_[lastIndex_]);
}

// ------------------------------------------------------------------ manager

WayfindManager::WayfindManager(WayfindSettings s)
    : settings_(std::move(s)), stop_(convoy::WithCancel(convoy::Background())) {}

WayfindManager::~WayfindManager() {
  stop_.cancel();
  if (refresher_.joinable()) refresher_.join();
}

convoy::Clock& WayfindManager::clock() const { return settings_.clock ? *settings_.clock : convoy::RealClock(); }

namespace {
std::mutex& globalMu() {
  static std::mutex mu;
  return mu;
}
WayfindSettings& globalSettings() {
  static WayfindSettings s;
  return s;
}
std::unique_ptr<WayfindManager>& globalSlot() {
  static std::unique_ptr<WayfindManager> m;
  return m;
}
}  // namespace

WayfindManager& WayfindManager::Global() {
  // The clock outlives the manager, whose refresher it drives until the end.
  convoy::RealClock();
  std::lock_guard lk(globalMu());
  if (!globalSlot()) {
    globalSlot() = std::make_unique<WayfindManager>(globalSettings());
    globalSlot()->Start();
  }
  return *globalSlot();
}

void WayfindManager::ConfigureGlobal(WayfindSettings s) {
  std::lock_guard lk(globalMu());
  globalSettings() = std::move(s);
}

std::string WayfindManager::genGlobalKey(const options& o) { return o.Bucket + o.ServiceName + o.IDC + o.Cluster; }

noxvEndpoint WayfindManager::chooseEndpoint(const std::string& idc) const {
  noxvEndpoint ep;
  ep.region = idc.empty() ? env::Region() : env::GetRegionFromIDC(idc);
  if (!idc.empty()) {
    ep.idc = idc;
  } else {
    const std::string mine = env::IDC();
    ep.idc = mine == "-" ? "" : mine;
  }
  auto it = settings_.fallbackByRegion.find(ep.region);
  if (it == settings_.fallbackByRegion.end()) it = settings_.fallbackByRegion.find("");
  if (it != settings_.fallbackByRegion.end()) ep.endpoint = it->second;
  return ep;
}

std::shared_ptr<wayfindTask> WayfindManager::getTask(const options& o) const {
  std::shared_lock lk(mu_);
  auto it = taskList_.find(genGlobalKey(o));
  return it == taskList_.end() ? nullptr : it->second;
}

void WayfindManager::addTask(std::shared_ptr<wayfindTask> t, const options& o) {
  std::unique_lock lk(mu_);
  taskList_[genGlobalKey(o)] = std::move(t);
}

std::shared_ptr<wayfindTask> WayfindManager::NewTask(const options& o) {
  std::unique_lock lk(mu_);
  auto& slot = taskList_[genGlobalKey(o)];
  if (!slot) slot = std::make_shared<wayfindTask>(this, o.Bucket, o.ServiceName, o.IDC, o.Cluster, chooseEndpoint(o.IDC));
  return slot;
}

std::shared_ptr<wayfindTask> WayfindManager::initTask(const options& o) {
  if (auto t = getTask(o)) return t;
  auto t = std::make_shared<wayfindTask>(this, o.Bucket, o.ServiceName, o.IDC, o.Cluster, chooseEndpoint(o.IDC));
  t->refreshOnce();
  addTask(t, o);
  return t;
}

void WayfindManager::refreshAll() {
  std::vector<std::shared_ptr<wayfindTask>> tasks;
  {
    std::shared_lock lk(mu_);
    for (const auto& [k, t] : taskList_) tasks.push_back(t);
  }
  for (const auto& t : tasks) t->refreshOnce();
}

void WayfindManager::Start() {
  refresher_ = std::jthread([this] {
    convoy::Ticker tick(clock(), settings_.refreshEvery);
    while (tick.C().Recv(stop_.ctx)) refreshAll();
  });
}

// ------------------------------------------------------------------ client glue

convoy::Result<std::shared_ptr<IhttpClient>> newHttpClientWithWayfind(const options& o, WayfindManager** manager) {
  WayfindManager& m = WayfindManager::Global();
  *manager = &m;
  auto task = m.NewTask(o);
  auto addrMan = addrManager::newAddrManagerWithWayfind(task->cluster, task->idc, o.ServiceName, task, o.addr);
  return std::shared_ptr<IhttpClient>(newHttpWithMonikerClient(o.Cluster, o.Endpoint, addrMan, o.transport));
}

std::string wayfindNodeHost(WayfindManager* manager, const options& o) {
  auto task = manager ? manager->getTask(o) : nullptr;
  const MonikerEntry e = task ? task->allocate() : MonikerEntry{o.ServiceName, 100, o.IDC, o.Cluster};
  return e.Idc.empty() ? e.Moniker : e.Moniker + ".service." + e.Idc;
}

void wayfindInitTask(const options& o) {
  std::lock_guard lk(globalMu());
  if (globalSlot()) globalSlot()->initTask(o);
}

// ------------------------------------------------------------------ rings

uint64_t md5uint64(std::string_view text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return v;
}

std::map<std::string, std::vector<consistentNode>> buildRings(const std::vector<RingRow>& rows) {
  std::map<std::string, std::vector<consistentNode>> rings;
  for (const auto& r : rows) {
    auto& ring = rings[r.product];
    for (int i = 0; i < r.points; ++i) ring.push_back({md5uint64(r.domain + "|" + std::to_string(i)), r.domain});
  }
  for (auto& [p, ring] : rings) {
    std::sort(ring.begin(), ring.end(), [](const consistentNode& a, const consistentNode& b) { return a.Value < b.Value; });
  }
  return rings;
}

}  // namespace objstore::v1
