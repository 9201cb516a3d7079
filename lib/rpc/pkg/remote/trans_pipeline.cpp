#include "lib/rpc/pkg/remote/trans_pipeline.h"

namespace brisk::remote {

std::shared_ptr<TransPipeline> NewTransPipeline(std::shared_ptr<TransHandler> net) {
  auto p = std::make_shared<TransPipeline>(net);
  if (net) net->SetPipeline(p.get());
  return p;
}

TransPipeline* TransPipeline::AddInboundHandler(std::shared_ptr<InboundHandler> h) {
  inboundHdrls_.push_back(std::move(h));
  return this;
}

TransPipeline* TransPipeline::AddOutboundHandler(std::shared_ptr<OutboundHandler> h) {
  outboundHdrls_.push_back(std::move(h));
  return this;
}

CtxErr TransPipeline::Write(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) {
  convoy::Context c = ctx;
  for (auto& h : outboundHdrls_) {
    auto [nc, err] = h->Write(c, conn, msg);
    if (err) return {nc, err};
    c = nc;
  }
  return netHdlr_->Write(c, conn, msg);
}

CtxErr TransPipeline::OnActive(const convoy::Context& ctx, const ConnPtr& conn) {
  convoy::Context c = ctx;
  for (auto& h : inboundHdrls_) {
    auto [nc, err] = h->OnActive(c, conn);
    if (err) return {nc, err};
    c = nc;
  }
  if (auto* s = dynamic_cast<ServerTransHandler*>(netHdlr_.get())) return s->OnActive(c, conn);
  return {c, {}};
}

convoy::Error TransPipeline::OnRead(const convoy::Context& ctx, const ConnPtr& conn) {
  convoy::Context c = ctx;
  for (auto& h : inboundHdrls_) {
    auto [nc, err] = h->OnRead(c, conn);
    if (err) return err;
    c = nc;
  }
  if (auto* s = dynamic_cast<ServerTransHandler*>(netHdlr_.get())) return s->OnRead(c, conn);
  return {};
}

void TransPipeline::OnInactive(const convoy::Context& ctx, const ConnPtr& conn) {
  convoy::Context c = ctx;
  for (auto& h : inboundHdrls_) c = h->OnInactive(c, conn);
  netHdlr_->OnInactive(c, conn);
}

CtxErr TransPipeline::Read(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) {
  return netHdlr_->Read(ctx, conn, msg);
}

void TransPipeline::OnError(const convoy::Context& ctx, const convoy::Error& err, const ConnPtr& conn) {
  netHdlr_->OnError(ctx, err, conn);
}

CtxErr TransPipeline::OnMessage(const convoy::Context& ctx, const MessagePtr& args, const MessagePtr& result) {
  convoy::Context c = ctx;
  for (auto& h : inboundHdrls_) {
    auto [nc, err] = h->OnMessage(c, args, result);
    if (err) return {nc, err};
    c = nc;
  }
  // An error reply has nothing left to invoke.
  if (result && result->MessageType() == MessageType::Exception) return {c, {}};
  return netHdlr_->OnMessage(c, args, result);
}

convoy::Error TransPipeline::Shutdown(const convoy::Context& ctx) {
  if (auto* g = dynamic_cast<GracefulShutdown*>(netHdlr_.get())) return g->Shutdown(ctx);
  return {};
}

}  // namespace brisk::remote
