#include "lib/storagecore/meter/export.h"

#include <atomic>
#include <mutex>

#include "lib/platform/format.h"
#include "lib/platform/httpserver/handler_table.h"
#include "lib/storagecore/meter/map.h"
#include "lib/storagecore/meter/meters.h"
#include "lib/storagecore/rate/limiter.h"
#include "lib/storagecore/stats/json.h"

namespace storagecore::meter {

namespace {

constexpr size_t kExportLimit = 4194304;
constexpr const char* kJSONType = "application/json; charset=utf-8";

std::mutex limiterMu;
rate::LocalLimiter& limiter() {
  static rate::LocalLimiter* l = new rate::LocalLimiter();  // handlers may run during exit
  return *l;
}

std::atomic<const RuntimeStats*> runtimeHolder{nullptr};
std::once_flag initOnce;

bool skipped(const std::string& name) { return name == "memstats" || name == "cmdline"; }

}  // namespace

std::string varType(const convoy::expvar::Var* v) {
  if (v == nullptr) return "unknown";
  if (dynamic_cast<const convoy::expvar::Int*>(v)) return "int";
  if (dynamic_cast<const Observer*>(v)) return "timer";
  if (dynamic_cast<const Counter*>(v)) return "counter";
  if (dynamic_cast<const convoy::expvar::Func*>(v)) return "function";
  if (dynamic_cast<const Storer*>(v)) return "store";
  return "unknown";
}

ExpVar VarType(const std::string& key, const convoy::expvar::Var* v) {
  if (const auto* m = dynamic_cast<const Map*>(v)) return {key, "map", varType(m->Get("$total").get())};
  return {key, varType(v), ""};
}

std::vector<ExpVar> ExportKeys() {
  std::vector<ExpVar> out;
  out.reserve(1024);
  convoy::expvar::Do([&](const std::string& name, const std::shared_ptr<convoy::expvar::Var>& v) {
    if (!skipped(name)) out.push_back(VarType(name, v.get()));
  });
  return out;
}

std::string MarshalKeys(const std::vector<ExpVar>& keys) {
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); i++) {
    if (i > 0) out += ',';
    out += "{\"key\":";
    stats::appendJSONString(out, keys[i].Key);
    out += ",\"type\":";
    stats::appendJSONString(out, keys[i].Type);
    if (!keys[i].Subtype.empty()) {
      out += ",\"subtype\":";
      stats::appendJSONString(out, keys[i].Subtype);
    }
    out += '}';
  }
  out += ']';
  return out;
}

convoy::Error export_(const std::function<convoy::Error(std::string_view)>& write) {
  if (auto err = write("{\n")) return err;
  size_t count = 0;
  bool first = true;
  convoy::Error failed;
  convoy::expvar::Do([&](const std::string& name, const std::shared_ptr<convoy::expvar::Var>& v) {
    if (skipped(name) || failed || count >= kExportLimit) return;
    if (!first) {
      if (auto err = write(",\n")) {
        failed = err;
        return;
      }
      count += 2;
    }
    first = false;
    std::string entry = convoy::Sprintf("\t%q: %s", name, v ? v->String() : std::string("null"));
    if (auto err = write(entry)) {
      failed = err;
      return;
    }
    count += entry.size();
  });
  if (failed) return failed;
  return write("\n}\n");
}

std::optional<std::string> Export() {
  std::string out;
  out.reserve(1024);
  auto err = export_([&](std::string_view b) {
    out.append(b);
    return convoy::Error();
  });
  if (err) return std::nullopt;
  return out;
}

bool handlerChecking(const httplib::Request& req, httplib::Response& res) {
  int64_t got = 0;
  {
    std::lock_guard lk(limiterMu);
    got = limiter().AcquireN(timex::Now(), 1, 1, 1).first;
  }
  if (got < 1) {
    res.status = 429;
    return false;
  }
  if (req.method == "GET") return true;
  res.status = 405;
  return false;
}

void meterKeysHandler(const httplib::Request& req, httplib::Response& res) {
  if (!handlerChecking(req, res)) return;
  res.status = 200;
  res.set_content(MarshalKeys(ExportKeys()), kJSONType);
}

void meterVarsHandler(const httplib::Request& req, httplib::Response& res) {
  if (!handlerChecking(req, res)) return;
  res.status = 200;
  auto body = Export();
  res.set_content(body ? *body : std::string(), kJSONType);
}

void meterVarHandler(const httplib::Request& req, httplib::Response& res) {
  if (!handlerChecking(req, res)) return;
  Map m;
  const size_t n = req.get_param_value_count("key");
  for (size_t i = 0; i < n; i++) {
    const std::string key = req.get_param_value("key", i);
    m.Set(key, convoy::expvar::Get(key));
  }
  res.status = 200;
  res.set_content(m.Format(""), kJSONType);
}

std::shared_ptr<const RuntimeStats> runtimeStats() {
  const RuntimeStats* s = runtimeHolder.load(std::memory_order_acquire);
  if (s == nullptr) return nullptr;
  return std::make_shared<RuntimeStats>(*s);
}

void Init() {
  std::call_once(initOnce, [] {
    convoy::expvar::Init();
    {
      std::lock_guard lk(limiterMu);
      limiter().Set(10, 10);
      limiter().Reset(timex::Now());
    }
    auto& table = convoy::httpserver::DefaultHandlers();
    (void)table.Handle("/meter/vars", meterVarsHandler);
    (void)table.Handle("/meter/keys", meterKeysHandler);
    (void)table.Handle("/meter/var", meterVarHandler);
    (void)convoy::expvar::Publish("runtime", std::make_shared<convoy::expvar::Func>([] {
      auto s = runtimeStats();
      if (!s) return nlohmann::json(nullptr);
      return nlohmann::json{{"Threads", s->Threads}, {"RSS", s->RSS}};
    }));
  });
}

void resetRequestLimiterForTesting(timex::Instant now) {
  std::lock_guard lk(limiterMu);
  limiter().Reset(now);
}

}  // namespace storagecore::meter
