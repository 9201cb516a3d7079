#include "lib/qgate/quotas_client.h"

#include <fmt/format.h>

#include <vector>

#include "lib/qgate/auth/creds.h"

namespace qgate {

namespace {

// The caller's options in their order, then the one that captures the peer.
std::vector<conn::CallOption> withPeer(pb::Options opts, std::string* peer) {
  std::vector<conn::CallOption> all(opts.begin(), opts.end());
  all.push_back(conn::Peer(peer));
  return all;
}

template <typename Resp, typename Call>
convoy::Result<Resp> wrapped(pb::Options opts, Call&& call) {
  std::string peer;
  auto all = withPeer(opts, &peer);
  convoy::Result<Resp> r = call(std::span<const conn::CallOption>(all));
  if (!r) return convoy::Unexpected(WrapError(r.error(), peer));
  return r;
}

}  // namespace

convoy::Result<std::unique_ptr<QuotasClient>> NewQuotasClient(const std::string& target, const std::string& token,
                                                              convoy::Duration dialTimeout) {
  conn::DialOptions o;
  o.dialTimeout = dialTimeout;
  o.creds = std::make_shared<auth::Creds>(token);
  auto [ctx, cancel] = convoy::WithTimeout(convoy::Background(), dialTimeout);
  auto cc = conn::ClientConn::Dial(ctx, target, std::move(o));
  cancel();
  if (!cc) return convoy::Unexpected(cc.error());
  auto stub = pb::NewQuotasClient(*cc);
  return std::make_unique<QuotasClient>(std::move(stub), std::move(*cc));
}

convoy::Result<pb::AddQuotaOutput> QuotasClient::AddQuota(const convoy::Context& ctx, const pb::AddQuotaInput& in,
                                                          pb::Options opts) {
  return wrapped<pb::AddQuotaOutput>(opts, [&](pb::Options all) { return client_->AddQuota(ctx, in, all); });
}

convoy::Result<pb::GetQuotaOutput> QuotasClient::GetQuota(const convoy::Context& ctx, const pb::GetQuotaInput& in,
                                                          pb::Options opts) {
  return wrapped<pb::GetQuotaOutput>(opts, [&](pb::Options all) { return client_->GetQuota(ctx, in, all); });
}

convoy::Result<pb::DeleteQuotaOutput> QuotasClient::DeleteQuota(const convoy::Context& ctx,
                                                                const pb::DeleteQuotaInput& in, pb::Options opts) {
  return wrapped<pb::DeleteQuotaOutput>(opts, [&](pb::Options all) { return client_->DeleteQuota(ctx, in, all); });
}

convoy::Error WrapError(const convoy::Error& err, const std::string& peer) {
  if (!err) return {};
  if (peer.empty()) return err;
  return conn::StatusError(conn::CodeOf(err), fmt::format("{} remote={}", err.Text(), peer), err);
}

}  // namespace qgate
