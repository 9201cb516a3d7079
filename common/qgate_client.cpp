#include "common/qgate_client.h"

#include <random>
#include <thread>

#include "common/foundation_log.h"
#include "lib/qgate/conn/status.h"

namespace convoy::common {

namespace {

using Level = FoundationLogLevel;

qgate::pb::QuotaType pbType(QuotaType t) { return qgate::pb::QuotaType(int32_t(t)); }

// The service's answers that callers expect get a milder line.
Level levelOf(const Error& err) {
  switch (qgate::conn::CodeOf(err)) {
    case qgate::conn::kNotFound: return Level::Info;
    case qgate::conn::kResourceExhausted:
    case qgate::conn::kDeadlineExceeded: return Level::Warn;
    default: return Level::Error;
  }
}

}  // namespace

QgateClientSettings& GlobalQgateClientSettings() {
  static QgateClientSettings s;
  return s;
}

qgate::Discover getQgateDiscover(const std::string& kind) {
  if (kind == "consul") return qgate::ConsulLookup;
  if (kind == "dns") return qgate::DirectDNSLookup;
  return nullptr;
}

Result<std::unique_ptr<QgateClient>> NewQgateClient(const std::string& kind, const std::string& addr,
                                                    const std::string& token) {
  const QgateClientSettings s = GlobalQgateClientSettings();
  qgate::Discover discover = getQgateDiscover(kind);
  if (!discover) return Unexpected(Error::New("unsupported qgate discovery kind: " + kind));
  Result<std::vector<std::string>> addrs;
  for (int i = 0;; ++i) {
    addrs = discover(addr);
    if (addrs || kind != "dns" || addrs.error().Text() != "NXDOMAIN" || i + 1 >= s.dnsLookups) break;
    foundationLog(Level::Warn, "qgate service may be not exist for now, retry.");
    std::this_thread::sleep_for(s.dnsLookupInterval);
  }
  if (!addrs) {
    foundationLog(Level::Error, "qgate lookup %s failed, err: %v", addr, addrs.error());
    return Unexpected(addrs.error());
  }
  if (addrs->empty()) return Unexpected(Error::New("qgate service may be not exist"));
  static thread_local std::mt19937_64 r{std::random_device{}()};
  const std::string& target = (*addrs)[r() % addrs->size()];
  auto qc = qgate::NewQuotasClient(target, token, s.dialTimeout);
  if (!qc) {
    foundationLog(Level::Error, "dial qgate %s failed, err: %v", target, qc.error());
    return Unexpected(qc.error());
  }
  foundationLog(Level::Info, "qgate client ready, %s", target);
  return std::make_unique<QgateClient>(std::move(*qc));
}

Result<uint64_t> QgateClient::GetQuota(const std::string& key, QuotaType type) {
  auto [ctx, cancel] = WithTimeout(Background(), GlobalQgateClientSettings().callTimeout);
  qgate::pb::GetQuotaInput in;
  in.Key = key;
  in.QuotaType = pbType(type);
  auto out = client_->GetQuota(ctx, in);
  cancel();
  if (!out) {
    foundationLog(levelOf(out.error()), "get quota %s failed, err: %v", key, out.error());
    return Unexpected(out.error());
  }
  foundationLog(Level::Info, "get quota %s ok, quota: %d", key, out->Quota);
  return out->Quota;
}

Error QgateClient::AddQuota(const std::string& key, uint64_t value, QuotaType type) {
  auto [ctx, cancel] = WithTimeout(Background(), GlobalQgateClientSettings().callTimeout);
  qgate::pb::AddQuotaInput in;
  in.Key = key;
  in.Quota = value;
  in.QuotaType = pbType(type);
  auto out = client_->AddQuota(ctx, in);
  cancel();
  if (!out) {
    foundationLog(levelOf(out.error()), "add quota %s %d failed, err: %v", key, value, out.error());
    return out.error();
  }
  foundationLog(Level::Info, "add quota %s %d ok", key, value);
  return {};
}

Error QgateClient::DeleteQuota(const std::string& key, QuotaType type) {
  auto [ctx, cancel] = WithTimeout(Background(), GlobalQgateClientSettings().callTimeout);
  qgate::pb::DeleteQuotaInput in;
  in.Key = key;
  in.QuotaType = pbType(type);
  auto out = client_->DeleteQuota(ctx, in);
  cancel();
  if (!out) {
    foundationLog(levelOf(out.error()), "delete quota %s failed, err: %v", key, out.error());
    return out.error();
  }
  foundationLog(Level::Info, "delete quota %s ok", key);
  return {};
}

}  // namespace convoy::common
