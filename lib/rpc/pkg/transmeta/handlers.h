// Metadata handlers: they move call context between caller and callee beside
// the payload. The metainfo pair carries the context values (transient,
// persistent, backward) as string keys of the PlvHeader; the PlvHeader pair
// carries the call's identity and routing facts (log id, environment,
// services, cluster, data centre, timeouts) in its integer-keyed map. The
// HTTP/2 pair acts only on gRPC calls, whose transport brings its header
// metadata; until then its stream operations pass the context through.
#pragma once

#include <memory>
#include <string>

#include "lib/platform/context.h"
#include "lib/rpc/pkg/remote/trans_handler.h"

namespace brisk::transmeta {

// Both interfaces in one handler.
class Handler : public remote::MetaHandler, public remote::StreamingMetaHandler {};

std::shared_ptr<Handler> MetainfoClientHandler();
std::shared_ptr<Handler> MetainfoServerHandler();
std::shared_ptr<Handler> ClientPlvHeaderHandler();
std::shared_ptr<Handler> ServerPlvHeaderHandler();
std::shared_ptr<Handler> ClientHTTP2Handler();
std::shared_ptr<Handler> ServerHTTP2Handler();

// Context keys of the mesh layer a caller may set: the consistent-hash key
// and the load-balancer type code.
inline const convoy::ContextKey<std::string> kRingHashKey{"brisk.transmeta.ringhash"};
inline const convoy::ContextKey<int64_t> kLBTypeKey{"brisk.transmeta.lbtype"};
inline constexpr const char* kStressKey = "K_STRESS";

// The current forward-propagating span's text form; the tracing API is a
// seam here, so none is found.
std::pair<std::string, bool> SpanStringFromContext(const convoy::Context& ctx);
// The context carrying the call's log id: one already present wins, else the
// received one, else a new one.
convoy::Context checkOrGenLogID(const convoy::Context& ctx, const std::string& received);
// "", "-" and "none".
bool IsNilServiceName(std::string_view s);

}  // namespace brisk::transmeta
