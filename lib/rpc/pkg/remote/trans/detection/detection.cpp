#include "lib/rpc/pkg/remote/trans/detection/detection.h"

#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::remote::trans::detection {

namespace {

// The handler chosen for a connection, and the context saved with the choice.
struct handlerWrapper {
  convoy::Context ctx;
  bool hasCtx = false;
  std::shared_ptr<ServerTransHandler> handler;
};

const convoy::ContextKey<std::shared_ptr<handlerWrapper>> kHandlerKey{"brisk.detection.handler"};

class noopSvrTransHandler final : public ServerTransHandler {
 public:
  CtxErr Write(const convoy::Context& c, const ConnPtr&, const MessagePtr&) override { return {c, {}}; }
  CtxErr Read(const convoy::Context& c, const ConnPtr&, const MessagePtr&) override { return {c, {}}; }
  CtxErr OnMessage(const convoy::Context& c, const MessagePtr&, const MessagePtr&) override { return {c, {}}; }
  CtxErr OnActive(const convoy::Context& c, const ConnPtr&) override { return {c, {}}; }
  convoy::Error OnRead(const convoy::Context&, const ConnPtr&) override { return {}; }
  void OnInactive(const convoy::Context&, const ConnPtr&) override {}
  void SetPipeline(TransPipeline*) override {}
  void OnError(const convoy::Context& ctx, const convoy::Error& err, const ConnPtr& conn) override {
    if (conn) {
      auto a = conn->RemoteAddr();
      rpclog::CtxErrorf(ctx, "BRISK: processing error, remoteAddr=%v, error=%s", a ? a->String() : std::string(),
                        err.Text());
    } else {
      rpclog::CtxErrorf(ctx, "BRISK: processing error, error=%s", err.Text());
    }
  }
};

class svrTransHandler final : public ServerTransHandler, public InvokeHandleFuncSetter, public GracefulShutdown {
 public:
  svrTransHandler(std::shared_ptr<ServerTransHandler> def, std::vector<std::shared_ptr<DetectableServerTransHandler>> reg)
      : defaultHandler_(std::move(def)), registered_(std::move(reg)) {}

  CtxErr OnActive(const convoy::Context& ctx, const ConnPtr& conn) override {
    auto [c, err] = defaultHandler_->OnActive(ctx, conn);
    if (err) return {convoy::Background(), err};
    return {convoy::WithValue(c, kHandlerKey, std::make_shared<handlerWrapper>()), {}};
  }

  convoy::Error OnRead(const convoy::Context& ctx, const ConnPtr& conn) override {
    const auto* wp = ctx.Value(kHandlerKey);
    if (wp == nullptr || !*wp) return defaultHandler_->OnRead(ctx, conn);
    auto& w = **wp;
    if (w.handler) return w.handler->OnRead(w.ctx, conn);
    convoy::Context c = ctx;
    std::shared_ptr<ServerTransHandler> chosen;
    for (auto& h : registered_) {
      if (!h->ProtocolMatch(c, conn)) {
        chosen = h;
        break;
      }
    }
    if (chosen) {
      auto [nc, err] = chosen->OnActive(c, conn);
      if (err) return err;
      c = nc;
    } else {
      chosen = defaultHandler_;
    }
    w.ctx = c;
    w.hasCtx = true;
    w.handler = chosen;
    return chosen->OnRead(c, conn);
  }

  void OnInactive(const convoy::Context& ctx, const ConnPtr& conn) override {
    convoy::Context c = ctx;
    const auto* wp = ctx.Value(kHandlerKey);
    if (wp && *wp && (*wp)->hasCtx) c = (*wp)->ctx;
    which(c)->OnInactive(c, conn);
    // The saved context holds the wrapper that holds it: let both go.
    if (wp && *wp) {
      (*wp)->ctx = convoy::Background();
      (*wp)->hasCtx = false;
      (*wp)->handler.reset();
    }
  }

  CtxErr Write(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) override {
    return which(ctx)->Write(ctx, conn, msg);
  }
  CtxErr Read(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) override {
    return which(ctx)->Read(ctx, conn, msg);
  }
  CtxErr OnMessage(const convoy::Context& ctx, const MessagePtr& args, const MessagePtr& result) override {
    return which(ctx)->OnMessage(ctx, args, result);
  }
  void OnError(const convoy::Context& ctx, const convoy::Error& err, const ConnPtr& conn) override {
    which(ctx)->OnError(ctx, err, conn);
  }
  void SetPipeline(TransPipeline* p) override {
    for (auto& h : registered_) h->SetPipeline(p);
    defaultHandler_->SetPipeline(p);
  }
  void SetInvokeHandleFunc(InvokeHandleFunc f) override {
    for (auto& h : registered_)
      if (auto* s = dynamic_cast<InvokeHandleFuncSetter*>(h.get())) s->SetInvokeHandleFunc(f);
    if (auto* s = dynamic_cast<InvokeHandleFuncSetter*>(defaultHandler_.get())) s->SetInvokeHandleFunc(f);
  }
  convoy::Error Shutdown(const convoy::Context& ctx) override {
    for (auto& h : registered_)
      if (auto* g = dynamic_cast<GracefulShutdown*>(h.get())) (void)g->Shutdown(ctx);
    if (auto* g = dynamic_cast<GracefulShutdown*>(defaultHandler_.get())) (void)g->Shutdown(ctx);
    return {};
  }

 private:
  ServerTransHandler* which(const convoy::Context& ctx) {
    static auto& noop = *new noopSvrTransHandler;  // never destroyed: connections close at exit too
    const auto* wp = ctx.Value(kHandlerKey);
    if (wp && *wp && (*wp)->handler) return (*wp)->handler.get();
    return &noop;
  }

  std::shared_ptr<ServerTransHandler> defaultHandler_;
  std::vector<std::shared_ptr<DetectableServerTransHandler>> registered_;
};

class svrTransHandlerFactory final : public ServerTransHandlerFactory, public MuxEnabledFlag {
 public:
  svrTransHandlerFactory(std::shared_ptr<ServerTransHandlerFactory> def,
                         std::vector<std::shared_ptr<ServerTransHandlerFactory>> detectable)
      : defaultHandlerFactory_(std::move(def)), detectableHandlerFactory_(std::move(detectable)) {}

  bool MuxEnabled() const override { return false; }

  convoy::Result<std::shared_ptr<ServerTransHandler>> NewTransHandler(const ServerOption& opt) override {
    std::vector<std::shared_ptr<DetectableServerTransHandler>> reg;
    for (auto& f : detectableHandlerFactory_) {
      auto h = f->NewTransHandler(opt);
      if (!h) return h;
      if (auto d = std::dynamic_pointer_cast<DetectableServerTransHandler>(*h))
        reg.push_back(std::move(d));
      else
        rpclog::Errorf("BRISK: failed to append detection server trans handler: %s", typeid(**h).name());
    }
    auto def = defaultHandlerFactory_->NewTransHandler(opt);
    if (!def) return def;
    return std::shared_ptr<ServerTransHandler>(std::make_shared<svrTransHandler>(*def, std::move(reg)));
  }

 private:
  std::shared_ptr<ServerTransHandlerFactory> defaultHandlerFactory_;
  std::vector<std::shared_ptr<ServerTransHandlerFactory>> detectableHandlerFactory_;
};

}  // namespace

std::shared_ptr<ServerTransHandlerFactory> NewSvrTransHandlerFactory(
    std::shared_ptr<ServerTransHandlerFactory> defaultFactory,
    std::vector<std::shared_ptr<ServerTransHandlerFactory>> detectable) {
  return std::make_shared<svrTransHandlerFactory>(std::move(defaultFactory), std::move(detectable));
}

}  // namespace brisk::remote::trans::detection
