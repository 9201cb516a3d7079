#include "lib/mysql/orvt_driver.h"

#include <algorithm>
#include <any>
#include <cctype>

#include <nlohmann/json.hpp>

#include "lib/env/asyncache/asyncache.h"
#include "lib/env/discovery_http.h"
#include "lib/env/stdlog.h"
#include "lib/platform/format.h"
#include "lib/platform/http/body.h"
#include "lib/platform/http/client.h"

namespace convoy::mysql::orvtmysql {

const Error ErrEmptyEndpoint = Error::New("orvtmysql: consul returned empty endpoint");

namespace {

const char* const kTraceParams[] = {"enableSpanLog", "enableSpanMetrics", "slowRequestThreshold"};

// Removes a parameter; its value and whether it was there.
std::pair<std::string, bool> takeParam(sql::DSNConfig& cfg, const std::string& key) {
  auto it = std::find_if(cfg.params.begin(), cfg.params.end(), [&](const auto& kv) { return kv.first == key; });
  if (it == cfg.params.end()) return {"", false};
  std::string v = it->second;
  cfg.params.erase(it);
  return {v, true};
}

std::optional<std::map<std::string, std::string>> traceParamsOf(const sql::DSNConfig& cfg) {
  if (cfg.params.empty()) return std::nullopt;
  std::map<std::string, std::string> m;
  for (const char* k : kTraceParams)
    if (std::string v = cfg.Param(k); !v.empty()) m[k] = v;
  return m;
}

}  // namespace

std::optional<std::map<std::string, std::string>> extractParams(sql::DSNConfig& cfg) {
  auto m = traceParamsOf(cfg);
  if (!m) return m;
  for (const char* k : kTraceParams)
    while (takeParam(cfg, k).second) {
    }
  return m;
}

std::string consulName2EnvKey(const std::string& name) {
  std::string out = name;
  for (auto& c : out) c = c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out + "_AUTHKEY";
}

Result<std::string> post(const Package& p, const std::string& url, const std::string& body, bool discovery) {
  auto [ctx, cancel] = WithTimeout(Background(), p.credentialTimeout);
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.header.Set("Content-Type", "application/json");
  req.body = std::make_unique<http::StringReader>(body);
  req.contentLength = static_cast<int64_t>(body.size());
  auto resp = discovery ? p.discoveryClient->Do(ctx, std::move(req)) : p.plainClient->Do(ctx, std::move(req));
  if (!resp) {
    cancel();
    return Unexpected(resp.error());
  }
  auto& r = **resp;
  auto text = r.Body ? http::ReadAll(*r.Body) : Result<std::string>(std::string());
  if (r.Body) r.Body->Close();
  cancel();
  if (!text) return Unexpected(text.error());
  // Only a success carries credentials: an error page is never taken as
  // "user-password-database". The body stays out of the message.
  if (r.StatusCode != 200) return Unexpected(Error::New(Sprintf("orvtmysql: credential service answered %d", r.StatusCode)));
  return std::move(*text);
}

Result<std::string> getServiceInfo(const Package& p, const std::string& dbName) {
  std::string token;
  if (p.token)
    if (auto t = p.token()) token = *t;
  nlohmann::ordered_json req;
  req["serviceName"] = dbName;
  req["moniker"] = p.moniker == "-" ? "plover.unknown.unknown" : p.moniker;
  req["token"] = token;
  req["authkey"] = p.vars(consulName2EnvKey(dbName));
  req["version"] = std::string("orvtmysql-") + kVersion;
  std::string body = req.dump();
  auto r = post(p, "http://" + p.credentialService + "/getdbinfo", body, true);
  if (r) return r;
  env::StdLog(Sprintf("orvtmysql: get dbinfo err, err is %s. Using dbinfo domain as a fallback, and this does not cause any error.",
                      r.error().Text()));
  if (p.credentialFallbackURL.empty()) return r;
  return post(p, p.credentialFallbackURL, body, false);
}

Result<dbInfo> getDbInfo(const std::string& dbName) {
  std::any v = Pkg().credentialCache->Get(dbName, std::any());
  if (!v.has_value()) return Unexpected(Error::New("orvtmysql: get info from cache error"));
  const auto* text = std::any_cast<std::string>(&v);
  if (!text) return Unexpected(Error::New(Sprintf("orvtmysql: cache type string expected, cache is %v",
                                                  env::asyncache::ValueText(v))));
  if (text->empty()) return Unexpected(Error::New("orvtmysql: auth failed"));
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t dash = text->find('-', from);
    parts.push_back(text->substr(from, dash == std::string::npos ? std::string::npos : dash - from));
    if (dash == std::string::npos) break;
    from = dash + 1;
  }
  if (parts.size() != 3)
    return Unexpected(Error::New(Sprintf("orvtmysql: cache format is wrong, want 3 parts, got %d", parts.size())));
  return dbInfo{parts[0], parts[1], parts[2]};
}

Error interpolateAuthMeta(sql::DSNConfig& cfg, const std::string& dbName) {
  auto [value, present] = takeParam(cfg, "use_gdpr_auth");
  if (!present || value != "true") return {};
  auto info = getDbInfo(dbName);
  if (!info) {
    env::StdLog("orvtmysql: auth failed, use original auth info which user provided");
    return {};
  }
  cfg.user = info->user;
  cfg.passwd = info->pwd;
  cfg.dbName = info->dbName;
  return {};
}

Result<std::unique_ptr<sql::Conn>> Driver::Open(const std::string& dsn) {
  CONVOY_ASSIGN_OR_RETURN(sql::DSNConfig cfg, sql::ParseDSN(dsn, /*anyNetwork=*/true));
  std::string dbName = cfg.addr;
  const Package& p = Pkg();
  if (p.sidecar) {
    cfg.net = "unix";
    cfg.user = dbName;
    cfg.addr = p.sidecarAddr;
    while (takeParam(cfg, "use_gdpr_auth").second) {
    }
    return open(cfg, dbName);
  }
  if (cfg.net != "sd") return open(cfg, dbName);

  cfg.net = "tcp";
  CONVOY_ASSIGN_OR_RETURN(std::vector<std::string> found, p.lookup(dbName));
  if (found.empty()) return Unexpected(ErrEmptyEndpoint);
  std::vector<std::string> order = found;
  p.shuffle(order);
  Error last;
  for (const auto& addr : order) {
    cfg.addr = addr;
    auto c = openByToken(cfg, dbName);
    if (c) return c;
    env::StdLog(Sprintf("orvtmysql: connect %s failed", addr));
    last = c.error();
  }
  return Unexpected(last);
}

Result<std::unique_ptr<sql::Conn>> Driver::openByToken(sql::DSNConfig& cfg, const std::string& dbName) {
  (void)interpolateAuthMeta(cfg, dbName);
  return open(cfg, dbName);
}

Result<std::unique_ptr<sql::Conn>> Driver::open(sql::DSNConfig& cfg, const std::string& dbName) {
  const Package& p = Pkg();
  // Every attempt is measured and traced as a statement "conn".
  std::optional<Connection> setup;
  Context bg = Background();
  if (p.traceConnSetup) {
    setup.emplace(nullptr, cfg, dbName);
    parseOrvtTraceParams(*setup, traceParamsOf(cfg));
    setup->sqlBefore(&bg, "conn", false);
  }
  auto finish = [&](const Error& err) {
    if (!setup) return;
    setup->recordErr(err);
    setup->sqlAfter();
  };

  auto params = extractParams(cfg);
  auto wire = sql::GetDriver("mysql");
  if (!wire) {
    finish(wire.error());
    return Unexpected(wire.error());
  }
  auto conn = (*wire)->Open(cfg.FormatDSN());
  if (!conn) {
    finish(conn.error());
    return Unexpected(conn.error());
  }
  auto wrapped = p.wrap(std::move(*conn), Config{cfg, dbName, std::move(params)});
  finish(wrapped ? Error{} : wrapped.error());
  return wrapped;
}

}  // namespace convoy::mysql::orvtmysql
