#include "lib/mysql/escape.h"

#include <cctype>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/platform/http/body.h"
#include "lib/platform/http/client.h"

namespace convoy::mysql {
namespace {

bool isPlainName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || u == '_' || u == '.')) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Length of the valid UTF-8 sequence at s[i], 0 when none starts there.
size_t utf8Len(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

struct DefaultSlot {
  std::mutex mu;
  std::shared_ptr<Reporter> r;
  // Replaced reporters stay: a caller may still be inside one.
  std::vector<std::shared_ptr<Reporter>> replaced;
};
DefaultSlot& defaultSlot() {
  static DefaultSlot* s = new DefaultSlot;
  return *s;
}

http::Client& sharedClient() {
  static http::Client* c = new http::Client();
  return *c;
}

}  // namespace

std::string EscapeSQLName(std::string_view name) {
  if (isPlainName(trim(name))) return std::string(name);
  return "`" + escapeBackticks(name) + "`";
}

std::string escapeBackticks(std::string_view name) {
  DefaultReporter().Report();
  std::string out;
  out.reserve(name.size() + 2);
  for (size_t i = 0; i < name.size();) {
    size_t n = utf8Len(name, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += 1;
      continue;
    }
    if (name[i] == '`') out += '`';
    out.append(name.substr(i, n));
    i += n;
  }
  return out;
}

Reporter::Reporter(std::string module, ReporterSettings settings)
    : Module(std::move(module)),
      s_(std::move(settings)),
      moniker_(s_.vars("CORRAL_MONIKER")),
      owner_(s_.vars("CORRAL_MONIKER_OWNER")),
      zone_(s_.vars("CORRAL_ZONE")) {}

Reporter::~Reporter() {
  std::lock_guard lk(taskMu_);
  if (task_.joinable()) {
    task_.request_stop();
    task_.join();
  }
}

void Reporter::Wait() {
  std::lock_guard lk(taskMu_);
  if (task_.joinable()) task_.join();
}

bool Reporter::isNeedReport() {
  int32_t expected = 0;
  bool claimed = state_.compare_exchange_strong(expected, 1);
  return claimed && !moniker_.empty();
}

void Reporter::Report() {
  if (!isNeedReport()) return;
  std::lock_guard lk(taskMu_);
  task_ = std::jthread([this](std::stop_token st) { doReport(st); });
}

std::string Reporter::body() const {
  nlohmann::ordered_json j;
  j["version"] = "1.12.15";
  j["module"] = Module;
  j["moniker"] = moniker_;
  j["owner"] = owner_;
  j["zone"] = zone_;
  return j.dump();
}

void Reporter::doReport(std::stop_token st) {
  if (s_.collectorBaseURL.empty()) return;
  std::string data = body();
  for (int attempt = 0; attempt < 2 && !st.stop_requested(); ++attempt) {
    auto [ctx, cancel] = WithTimeout(Background(), s_.attemptTimeout);
    std::stop_callback onStop(st, [c = cancel] { c(); });
    http::Request req;
    req.method = "POST";
    req.url = s_.collectorBaseURL + "/api/invoke/vantage_log";
    req.header.Set("content-type", "application/json");
    req.body = std::make_unique<http::StringReader>(data);
    req.contentLength = static_cast<int64_t>(data.size());
    auto resp = sharedClient().Do(ctx, std::move(req));
    bool ok = resp && (*resp)->StatusCode == 200;
    if (resp && (*resp)->Body) (*resp)->Body->Close();
    cancel();
    if (ok) return;
  }
}

std::shared_ptr<Reporter> NewReporter(std::string module, ReporterSettings settings) {
  return std::make_shared<Reporter>(std::move(module), std::move(settings));
}

Reporter& DefaultReporter() {
  auto& s = defaultSlot();
  std::lock_guard lk(s.mu);
  if (!s.r) s.r = NewReporter("sql");
  return *s.r;
}

void SetDefaultReporter(std::shared_ptr<Reporter> r) {
  auto& s = defaultSlot();
  std::shared_ptr<Reporter> old;
  {
    std::lock_guard lk(s.mu);
    old = s.r;
    if (old) s.replaced.push_back(old);
    s.r = std::move(r);
  }
  // A replaced reporter's one report ends before it is set aside.
  if (old) old->Wait();
}

}  // namespace convoy::mysql
