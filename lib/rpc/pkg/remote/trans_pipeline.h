// The chain of bound handlers around one network-side transport handler.
// The pipeline is itself a client and a server transport handler, so the
// remote client and server never see what stands behind it.
//
//   auto p = NewTransPipeline(netHandler);
//   for (auto& h : opt.Option.Inbounds) p->AddInboundHandler(h);
//   for (auto& h : opt.Option.Outbounds) p->AddOutboundHandler(h);
#pragma once

#include <memory>
#include <vector>

#include "lib/rpc/pkg/remote/trans_handler.h"

namespace brisk::remote {

class TransPipeline final : public ClientTransHandler, public ServerTransHandler, public GracefulShutdown {
 public:
  explicit TransPipeline(std::shared_ptr<TransHandler> net) : netHdlr_(std::move(net)) {}

  TransPipeline* AddInboundHandler(std::shared_ptr<InboundHandler> h);
  TransPipeline* AddOutboundHandler(std::shared_ptr<OutboundHandler> h);

  CtxErr Write(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) override;
  CtxErr OnActive(const convoy::Context& ctx, const ConnPtr& conn) override;
  convoy::Error OnRead(const convoy::Context& ctx, const ConnPtr& conn) override;
  void OnInactive(const convoy::Context& ctx, const ConnPtr& conn) override;
  CtxErr Read(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) override;
  void OnError(const convoy::Context& ctx, const convoy::Error& err, const ConnPtr& conn) override;
  CtxErr OnMessage(const convoy::Context& ctx, const MessagePtr& args, const MessagePtr& result) override;
  void SetPipeline(TransPipeline*) override {}
  convoy::Error Shutdown(const convoy::Context& ctx) override;

  const std::shared_ptr<TransHandler>& NetHandler() const { return netHdlr_; }

 private:
  std::shared_ptr<TransHandler> netHdlr_;
  std::vector<std::shared_ptr<InboundHandler>> inboundHdrls_;
  std::vector<std::shared_ptr<OutboundHandler>> outboundHdrls_;
};

// A pipeline with empty lists; calls SetPipeline of the handler with it.
std::shared_ptr<TransPipeline> NewTransPipeline(std::shared_ptr<TransHandler> net);

}  // namespace brisk::remote
