#include "lib/rpc/pkg/remote/remotesvr/server.h"

#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/utils/task_starter.h"

namespace brisk::remote::remotesvr {

namespace {

class server final : public Server {
 public:
  server(const ServerOption& opt, InvokeHandleFunc invoke, std::shared_ptr<TransServer> ts)
      : opt_(opt), transSvr_(std::move(ts)), inkHdlFunc_(std::move(invoke)) {}

  convoy::Chan<convoy::Error> Start() override {
    convoy::Chan<convoy::Error> done(1);
    auto ln = buildListener();
    if (!ln) {
      (void)done.TrySend(ln.error());
      return done;
    }
    {
      std::lock_guard lock(mu_);
      listener_ = *ln;
    }
    auto ts = transSvr_;
    auto listener = *ln;
    utils::TaskStarter(convoy::Background(), [ts, listener, done] { (void)done.TrySend(ts->BootstrapServer(*listener)); });
    return done;
  }

  convoy::Error Stop() override {
    std::lock_guard lock(mu_);
    if (!transSvr_) return {};
    convoy::Error err = transSvr_->Shutdown();
    listener_.reset();
    return err;
  }

  std::optional<utils::NetAddr> Address() override {
    std::lock_guard lock(mu_);
    if (!listener_) return std::nullopt;
    auto a = listener_->Addr();
    return utils::NewNetAddr(a.network, a.String());
  }

 private:
  convoy::Result<std::shared_ptr<tidewheel::ListenSocket>> buildListener() {
    if (opt_.Listener) {
      rpclog::Infof("BRISK: server listen at addr=%s", opt_.Listener->Addr().String());
      return opt_.Listener;
    }
    utils::NetAddr addr = opt_.Address.value_or(utils::NetAddr());
    auto ln = transSvr_->CreateListener(addr);
    if (!ln) {
      rpclog::Errorf("BRISK: server listen failed, addr=%s error=%s", addr.String(), ln.error().Text());
      return convoy::Unexpected(ln.error());
    }
    rpclog::Infof("BRISK: server listen at addr=%s", (*ln)->Addr().String());
    return std::shared_ptr<tidewheel::ListenSocket>(std::move(*ln));
  }

  const ServerOption& opt_;
  std::mutex mu_;
  std::shared_ptr<tidewheel::ListenSocket> listener_;
  std::shared_ptr<TransServer> transSvr_;
  InvokeHandleFunc inkHdlFunc_;
};

}  // namespace

convoy::Result<std::shared_ptr<Server>> NewServer(const ServerOption& opt, InvokeHandleFunc invoke,
                                                  std::shared_ptr<ServerTransHandler> handler) {
  auto ts = opt.TransServerFactory->NewTransServer(opt, std::move(handler));
  return std::shared_ptr<Server>(std::make_shared<server>(opt, std::move(invoke), std::move(ts)));
}

}  // namespace brisk::remote::remotesvr
