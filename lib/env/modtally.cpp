#include "lib/env/modtally.h"

#include "lib/env/env.h"
#include "lib/platform/http/body.h"

namespace env::modtally {

std::string encodeReport(const Metadata& md, const std::map<std::string, Framework>& frameworks,
                         const nlohmann::json& extra, const std::string& logID) {
  nlohmann::ordered_json j;
  j["metadata"] = {{"moniker", md.MONIKER}, {"cluster", md.Cluster}, {"idc", md.IDC}};
  nlohmann::ordered_json fws = nlohmann::ordered_json::array();
  for (const auto& [name, f] : frameworks) {
    nlohmann::ordered_json one;
    one["name"] = f.Name;
    one["version"] = f.Version;
    if (!f.Data.empty()) one["data"] = f.Data;
    fws.push_back(std::move(one));
  }
  j["frameworks"] = std::move(fws);
  if (!extra.empty()) j["extra"] = extra;
  if (!logID.empty()) j["log_id"] = logID;
  return j.dump();
}

Reporter::Reporter(Settings s) : s_(std::move(s)), clock_(s_.clock ? *s_.clock : convoy::RealClock()) {
  if (!s_.buildInfo) s_.buildInfo = [] { return buildinfo::ReadBuildInfo(); };
  if (!s_.reportingEnv) s_.reportingEnv = [] { return env::IsProduct() || env::IsBench(); };
  if (!s_.metadata) s_.metadata = [] { return Metadata{env::MONIKER(), env::Cluster(), env::IDC()}; };
  if (!s_.client) s_.client = std::make_shared<httpclient::HttpClient>(httpclient::NewHttpClient());
  auto c = convoy::WithCancel(convoy::Background());
  ctx_ = c.ctx;
  cancel_ = c.cancel;
}

Reporter::~Reporter() { Stop(); }

void Reporter::Stop() {
  std::shared_ptr<convoy::Timer> t;
  {
    std::lock_guard lk(threadMu_);
    t = timer_;
  }
  if (t) t->Stop();
  cancel_();
  std::lock_guard lk(threadMu_);
  reports_.clear();  // joins
}

void Reporter::Startup() {
  if (!s_.vars("DISABLE_MODTALLY_CLIENT").empty()) disabled_ = true;
  const buildinfo::BuildInfo* bi = s_.buildInfo();
  if (!bi) return;
  for (const auto& m : bi->Deps) {
    auto it = s_.watched.find(m.Path);
    if (it != s_.watched.end()) Collect(it->second, m.Version);
  }
}

void Reporter::Collect(const std::string& name, const std::string& version, nlohmann::json data) {
  if (!s_.reportingEnv()) return;
  Metadata md = s_.metadata();
  if (md.MONIKER == "-" || md.Cluster.empty() || md.IDC == "-") return;
  if (!data.is_object()) data = nlohmann::json::object();
  std::lock_guard lk(mu_);
  auto it = registry_.find(name);
  if (it != registry_.end() && it->second.Data == data) return;
  registry_[name] = Framework{name, version, std::move(data)};
  if (scheduled_) return;
  scheduled_ = true;
  auto t = clock_.AfterFunc(s_.delay, [this, md] {
    // The report sleeps between attempts: it runs on a thread of its own,
    // never on the clock's.
    std::lock_guard tl(threadMu_);
    if (ctx_.Done()) return;
    reports_.emplace_back([this, md] { report(md); });
  });
  std::lock_guard tl(threadMu_);
  timer_ = std::move(t);
}

void Reporter::report(Metadata md) {
  std::lock_guard lk(mu_);
  scheduled_ = false;
  const std::string body = encodeReport(md, registry_, extra_, "");
  for (int attempt = 0; attempt < s_.attempts; ++attempt) {
    if (disabled_ || sendOnce(body)) return;
    if (!clock_.SleepFor(ctx_, s_.retryWait)) return;
  }
}

bool Reporter::sendOnce(const std::string& body) {
  // A hung collector must not hold the report lock for ever.
  auto [ctx, cancel] = convoy::WithTimeout(ctx_, s_.requestTimeout, &convoy::RealClock());
  auto resp = s_.client->Post(ctx, s_.url, "application/json", std::make_unique<convoy::http::StringReader>(body));
  if (!resp) return false;
  ++sent_;
  (*resp)->Body->Close();
  cancel();
  return true;
}

int Reporter::Sent() const { return sent_.load(); }

Reporter& Default() {
  static Reporter* r = new Reporter();
  return *r;
}

void Startup() { Default().Startup(); }
void Stop() { Default().Stop(); }
void Collect(const std::string& name, const std::string& version, nlohmann::json data) {
  Default().Collect(name, version, std::move(data));
}

}  // namespace env::modtally
