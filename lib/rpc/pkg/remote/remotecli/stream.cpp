#include "lib/rpc/pkg/remote/remotecli/stream.h"

#include "lib/rpc/pkg/remote/remotecli/client.h"

namespace brisk::remote::remotecli {

const convoy::Error ErrStreamingUnsupported = convoy::Error::New("transport does not support streaming");

convoy::Result<std::shared_ptr<streaming::Stream>> NewStream(const convoy::Context& ctx0,
                                                             const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                                             const std::shared_ptr<TransHandler>& handler,
                                                             const ClientOption& opt) {
  convoy::Context ctx = ctx0;
  for (const auto& h : opt.Option.StreamingMetaHandlers) {
    auto [next, err] = h->OnConnectStream(ctx);
    if (err) return convoy::Unexpected(err);
    ctx = next;
  }
  auto starter = std::dynamic_pointer_cast<StreamingTransHandler>(handler);
  if (!starter) return convoy::Unexpected(ErrStreamingUnsupported);
  ConnWrapper cm(opt.ConnPool);
  auto conn = cm.GetConn(ctx, opt.Dialer, ri);
  if (!conn) return convoy::Unexpected(conn.error());
  return starter->NewStream(ctx, opt.SvcInfo, *conn);
}

}  // namespace brisk::remote::remotecli
