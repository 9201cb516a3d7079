// The Brisk client: a service descriptor and client options make a client
// whose calls run one fixed middleware chain (RPC timeout, context, the
// caller's middlewares, access rules, resolve, error mapping) around the
// transport endpoint, which takes a pooled connection, sends the request and
// receives the reply.
//
//   auto cli = client::NewClient(monitor::monitorservice::serviceInfo(),
//                                {client::WithDestService("anything"), client::WithRPCTimeout(60s),
//                                 client::WithConnectTimeout(60s)});
//   auto ctx = client::NewCtxWithCallOptions(parent, {callopt::WithHostPort("10.0.0.1:9932")});
//   convoy::Error err = (*cli)->Call(ctx, "GetTransferContent", std::any(args), std::any(result));
//   (*cli)->Close();   // or let the last owner drop it
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/client/callopt/callopt.h"
#include "lib/rpc/client/options.h"
#include "lib/rpc/pkg/serviceinfo/service_info.h"

namespace brisk::client {

class Client {
 public:
  virtual ~Client() = default;
  // Request and response are the method's argument and result envelopes as
  // std::shared_ptr<T> in the any. On success the response holds the reply;
  // nothing writes into it after Call returned. Calling before construction
  // finished, after Close or with no context throws std::logic_error.
  virtual convoy::Error Call(const convoy::Context& ctx, const std::string& method, std::any request,
                             std::any response) = 0;
  // Runs the close callbacks once; later calls return no error.
  virtual convoy::Error Close() = 0;
};

// What the handle NewClient returns also offers: opening a stream.
class StreamClient {
 public:
  virtual ~StreamClient() = default;
  // Opens a stream to `method`; on success the response, a
  // std::shared_ptr<streaming::Result> in the any, holds the stream, whose
  // Close ends the call's trace. The request is not used. Misuse throws
  // std::logic_error as Call does.
  virtual convoy::Error Stream(const convoy::Context& ctx, const std::string& method, std::any request,
                               std::any response) = 0;
};

// A client that the last owner closes when nobody did; it is also a
// StreamClient. A refused option
// argument throws std::invalid_argument.
convoy::Result<std::shared_ptr<Client>> NewClient(std::shared_ptr<const serviceinfo::ServiceInfo> svcInfo,
                                                  const std::vector<Option>& opts);

// Call options for the calls made with the returned context.
convoy::Context NewCtxWithCallOptions(const convoy::Context& ctx, std::vector<callopt::Option> opts);
std::vector<callopt::Option> CallOptionsFromCtx(const convoy::Context& ctx);
// The description of the call options applied to the current call ("" when none).
std::string CallOptionInfoFromCtx(const convoy::Context& ctx);

// Maps a failure below the resolve step to "remote or network error" (with
// "[remote]" for transport errors and application exceptions).
convoy::Error DefaultClientErrorHandler(const convoy::Context& ctx, const convoy::Error& err);

// The text of a timed-out attempt's error (exposed for tests).
convoy::Error makeTimeoutErr(const convoy::Context& ctx, convoy::TimePoint start, convoy::Duration timeout);
bool isBusinessTimeout(convoy::TimePoint start, convoy::Duration timeout, convoy::TimePoint deadline,
                       convoy::Duration threshold);

// Keys of the middleware context that builders may read.
inline const convoy::ContextKey<std::shared_ptr<event::Bus>> kMWBusKey{"brisk.client.mw.bus"};
inline const convoy::ContextKey<std::shared_ptr<event::Queue>> kMWQueueKey{"brisk.client.mw.queue"};
inline const convoy::ContextKey<convoy::Duration> kMWTimeoutAdjustKey{"brisk.client.mw.timeout_adjust"};
// A middleware for one call, carried by its context.
inline const convoy::ContextKey<endpoint::Middleware> kCtxMWChainKey{"brisk.client.ctx_mw"};

}  // namespace brisk::client
