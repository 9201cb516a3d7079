// A client connection to the quota service over gRPC: a plain-text channel
// dialled in blocking mode, unary calls with the quota messages' own codec
// (requests through `Marshal`, replies through `Reset` + `Unmarshal`), and
// per-call credentials added to every call's metadata.
//
//   conn::DialOptions o;
//   o.creds = std::make_shared<auth::Creds>(token);
//   CONVOY_ASSIGN_OR_RETURN(auto cc, conn::ClientConn::Dial(ctx, "10.0.0.7:9000", o));
//   pb::GetQuotaOutput out;
//   std::string peer;
//   conn::CallOption opts[] = {conn::Peer(&peer)};
//   CONVOY_TRY(cc->Invoke(ctx, pb::Quotas::kGetQuota, in, &out, opts));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/qgate/auth/creds.h"
#include "lib/qgate/conn/status.h"

namespace qgate::conn {

struct DialOptions {
  // The blocking dial gives up after this long (or when its context ends).
  convoy::Duration dialTimeout = std::chrono::seconds(5);
  std::string serviceConfig = R"({"loadBalancingPolicy":"round_robin"})";
  int maxRecvMsgSize = 64 << 20;
  // Added to every call; none when empty.
  std::shared_ptr<const auth::PerRPCCredentials> creds;
};

// What call options set before a call and read after it.
struct CallInfo {
  std::vector<std::pair<std::string, std::string>> metadata;  // extra metadata pairs
  std::string peer;  // the answering node as "ip:port"; empty when none was picked
};

// A per-call option: `before` runs ahead of the call in the order the options
// are given, `after` once the call has ended (also when it failed).
struct CallOption {
  std::function<void(CallInfo&)> before;
  std::function<void(const CallInfo&)> after;
};

// Fills *out with the address of the node that handled the call.
CallOption Peer(std::string* out);

class ClientConn {
 public:
  ~ClientConn();
  ClientConn(const ClientConn&) = delete;
  ClientConn& operator=(const ClientConn&) = delete;

  // Dials target ("host:port") and waits until the channel is ready. Fails
  // with ErrDeadlineExceeded after the dial time-out, or with the context's
  // error when it ends first.
  static convoy::Result<std::shared_ptr<ClientConn>> Dial(const convoy::Context& ctx, const std::string& target,
                                                          DialOptions o = {});

  // One unary call with raw bodies. Fails with a status error; a context that
  // ends gives Canceled or DeadlineExceeded with the context's text.
  convoy::Error InvokeRaw(const convoy::Context& ctx, std::string_view method, std::span<const uint8_t> request,
                          std::vector<uint8_t>* reply, std::span<const CallOption> opts = {});

  // One unary call with quota messages. A reply that does not decode fails
  // with Internal "grpc: failed to unmarshal the received message <error>".
  template <typename Req, typename Resp>
  convoy::Error Invoke(const convoy::Context& ctx, std::string_view method, const Req& request, Resp* reply,
                       std::span<const CallOption> opts = {}) {
    auto body = request.Marshal();
    if (!body) return StatusError(kInternal, "grpc: error while marshaling: " + body.error().Text(), body.error());
    std::vector<uint8_t> out;
    if (auto err = InvokeRaw(ctx, method, *body, &out, opts)) return err;
    reply->Reset();
    if (auto err = reply->Unmarshal(out))
      return StatusError(kInternal, fmt::format("grpc: failed to unmarshal the received message {}", err.Text()), err);
    return {};
  }

  const std::string& Target() const;

 private:
  struct Impl;
  explicit ClientConn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The address part of a gRPC peer text: "ipv4:127.0.0.1:9000" gives
// "127.0.0.1:9000", "ipv6:%5B::1%5D:9000" gives "[::1]:9000".
std::string PeerAddress(std::string_view grpcPeer);

}  // namespace qgate::conn
