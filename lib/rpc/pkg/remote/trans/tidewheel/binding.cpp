#include "lib/rpc/pkg/remote/trans/tidewheel/binding.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "lib/platform/format.h"
#include "lib/rpc/pkg/remote/attempt_stop.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/tidewheel/connection.h"
#include "lib/tidewheel/dialer.h"
#include "lib/tidewheel/errors.h"
#include "lib/tidewheel/event_loop.h"

namespace brisk::remote::trans::tidewheelbind {

namespace {

tidewheel::Connection& twConn(const ConnPtr& conn) {
  auto* c = dynamic_cast<tidewheel::Connection*>(conn.get());
  if (c == nullptr) std::abort();  // a connection of another kind is a programming fault
  return *c;
}

// Whether any link of the chain carries the number.
bool carriesCode(const convoy::Error& err, int code) {
  for (convoy::Error e = err; e; e = e.Cause())
    if (tidewheel::ErrorCode(e) == code) return true;
  return false;
}

class tidewheelConnExtension final : public Extension {
 public:
  bool IsRemoteClosedErr(const convoy::Error& err) const override {
    if (!err) return false;
    return convoy::Is(err, tidewheel::ErrConnClosed()) || carriesCode(err, tidewheel::CodeConnClosed) ||
           carriesCode(err, EPIPE);
  }
  bool IsTimeoutErr(const convoy::Error& err) const override {
    if (!err) return false;
    return convoy::Is(err, tidewheel::ErrReadTimeout()) || carriesCode(err, tidewheel::CodeReadTimeout);
  }
  ByteBuffer* NewReadByteBuffer(const convoy::Context&, const ConnPtr& conn, Message*) override {
    return remote::NewReaderByteBuffer(&twConn(conn));
  }
  ByteBuffer* NewWriteByteBuffer(const convoy::Context&, const ConnPtr& conn, Message*) override {
    return remote::NewWriterByteBuffer(&twConn(conn));
  }
  convoy::Error ReleaseBuffer(ByteBuffer* b, const convoy::Error& err) override {
    if (b == nullptr) return {};
    return b->Release(err);
  }
  void SetReadTimeout(const convoy::Context& ctx, const ConnPtr& conn, const rpcinfo::RPCConfig& cfg,
                      RPCRole role) override {
    convoy::Duration d = role == RPCRole::Client ? GetReadTimeout(cfg) : cfg.ReadWriteTimeout();
    auto& c = twConn(conn);
    (void)c.SetReadTimeout(d);
    if (role != RPCRole::Client) return;
    // A client attempt that runs on its caller's thread stops waiting for
    // its reply when the attempt is stopped (deadline or cancellation).
    auto stop = AttemptStopOf(ctx);
    c.SetReadAbort(stop ? stop->Flag() : nullptr);
    if (stop) {
      std::weak_ptr<tidewheel::Conn> weak = conn;
      stop->OnStop([weak, flag = stop->Flag()] {
        if (auto held = weak.lock())
          if (auto* tc = dynamic_cast<tidewheel::Connection*>(held.get())) tc->InterruptRead(flag);
      });
    }
  }
};

class cliTransHandlerFactory final : public ClientTransHandlerFactory {
 public:
  convoy::Result<std::shared_ptr<ClientTransHandler>> NewTransHandler(const ClientOption& opt) override {
    return NewDefaultCliTransHandler(opt, NewTidewheelConnExtension());
  }
};

class svrTransHandlerFactory final : public ServerTransHandlerFactory, public MuxEnabledFlag {
 public:
  convoy::Result<std::shared_ptr<ServerTransHandler>> NewTransHandler(const ServerOption& opt) override {
    // The handler may fill in the option's trace controller (a shared option).
    return NewDefaultSvrTransHandler(const_cast<ServerOption&>(opt), NewTidewheelConnExtension());
  }
  bool MuxEnabled() const override { return false; }
};

class dialer final : public remote::Dialer {
 public:
  convoy::Result<ConnPtr> DialTimeout(const std::string& network, const std::string& address,
                                      convoy::Duration timeout) override {
    auto c = d_->DialConnection(network, address, timeout);
    if (!c) return convoy::Unexpected(c.error());
    return ConnPtr(*c);
  }

 private:
  std::unique_ptr<tidewheel::Dialer> d_ = tidewheel::NewDialer();
};

class transServer final : public TransServer, public std::enable_shared_from_this<transServer> {
 public:
  transServer(const ServerOption& opt, std::shared_ptr<ServerTransHandler> h)
      : idleTimeout_(opt.MaxConnectionIdleTime),
        readWriteTimeout_(opt.ReadWriteTimeout),
        exitWaitTime_(opt.ExitWaitTime),
        transHdlr_(std::move(h)),
        lncfg_(NewListenConfig(opt)) {}

  convoy::Result<std::unique_ptr<tidewheel::ListenSocket>> CreateListener(const utils::NetAddr& addr) override {
    if (addr.Network() == "unix") (void)::unlink(addr.String().c_str());
    auto ln = lncfg_.Listen(addr.Network(), addr.String());
    if (!ln) return convoy::Unexpected(ln.error());
    return std::unique_ptr<tidewheel::ListenSocket>(std::move(*ln));
  }

  convoy::Error BootstrapServer(tidewheel::ListenSocket& ln) override;
  int32_t ConnCount() const override { return connCount_.load(); }
  convoy::Error Shutdown() override;

 private:
  convoy::Context onConnActive(tidewheel::Connection& c);
  void onConnInactive(const convoy::Context& ctx, const ConnPtr& conn);
  void transRecover(const convoy::Context& ctx, const ConnPtr& conn, const char* name, const std::string& fault);

  // Copied: the serving task can outlive the options of a server that was
  // told to stop before it ran.
  const convoy::Duration idleTimeout_;
  const convoy::Duration readWriteTimeout_;
  const convoy::Duration exitWaitTime_;
  std::shared_ptr<ServerTransHandler> transHdlr_;
  ListenConfig lncfg_;
  std::atomic<int32_t> connCount_{0};
  std::mutex mu_;
  std::shared_ptr<tidewheel::EventLoop> evl_;
  tidewheel::ListenSocket* ln_ = nullptr;  // the listener being served (not owned)
};

convoy::Error transServer::BootstrapServer(tidewheel::ListenSocket& ln) {
  std::shared_ptr<tidewheel::EventLoop> loop;
  {
    std::lock_guard lock(mu_);
    ln_ = &ln;
    std::weak_ptr<transServer> self = weak_from_this();
    auto onRead = [self](const convoy::Context& ctx, tidewheel::Connection& c) -> convoy::Error {
      auto s = self.lock();
      if (!s) return {};
      ConnPtr conn = c.shared_from_this();
      if (auto err = s->transHdlr_->OnRead(ctx, conn)) {
        s->transHdlr_->OnError(ctx, err, conn);
        (void)c.Close();
      }
      return {};
    };
    auto onPrepare = [self](tidewheel::Connection& c) -> convoy::Context {
      auto s = self.lock();
      return s ? s->onConnActive(c) : convoy::Background();
    };
    loop = std::shared_ptr<tidewheel::EventLoop>(tidewheel::NewEventLoop(
        onRead, {tidewheel::WithIdleTimeout(idleTimeout_), tidewheel::WithReadTimeout(readWriteTimeout_),
                 tidewheel::WithOnPrepare(onPrepare)}));
    if (!loop) return convoy::Error::New("tidewheel event loop could not be made");
    evl_ = loop;
  }
  // The caller keeps its listener; the loop serves Tidewheel's non-blocking
  // form of a duplicate of its socket (made by Serve from this copy).
  int dup = ::fcntl(ln.Fd(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return tidewheel::Errno(errno);
  return loop->Serve(std::make_unique<tidewheel::NetListener>(dup, ln.Addr()));
}

convoy::Context transServer::onConnActive(tidewheel::Connection& c) {
  ConnPtr conn = c.shared_from_this();
  convoy::Context ctx = convoy::Background();
  try {
    std::weak_ptr<transServer> self = weak_from_this();
    (void)c.AddCloseCallback([self](tidewheel::Connection& closing) -> convoy::Error {
      if (auto s = self.lock()) s->onConnInactive(closing.context(), closing.shared_from_this());
      return {};
    });
    connCount_.fetch_add(1);
    auto [nctx, err] = transHdlr_->OnActive(ctx, conn);
    ctx = nctx;
    if (err) {
      transHdlr_->OnError(ctx, err, conn);
      (void)c.Close();
    }
    return ctx;
  } catch (const std::exception& ex) {
    transRecover(ctx, conn, "OnActive", ex.what());
  } catch (...) {
    transRecover(ctx, conn, "OnActive", "unknown exception");
  }
  return convoy::Background();
}

void transServer::onConnInactive(const convoy::Context& ctx, const ConnPtr& conn) {
  try {
    connCount_.fetch_sub(1);
    transHdlr_->OnInactive(ctx, conn);
  } catch (const std::exception& ex) {
    transRecover(ctx, conn, "OnInactive", ex.what());
  } catch (...) {
    transRecover(ctx, conn, "OnInactive", "unknown exception");
  }
}

void transServer::transRecover(const convoy::Context& ctx, const ConnPtr& conn, const char* name,
                               const std::string& fault) {
  std::string stack = convoy::CaptureStack();
  if (conn) {
    auto a = conn->RemoteAddr();
    rpclog::CtxErrorf(ctx, "BRISK: panic happened in %s, remoteAddress=%s, error=%v\nstack=%s", name,
                      a ? a->String() : std::string(), fault, stack);
  } else {
    rpclog::CtxErrorf(ctx, "BRISK: panic happened in %s, error=%v\nstack=%s", name, fault, stack);
  }
}

convoy::Error transServer::Shutdown() {
  std::lock_guard lock(mu_);
  auto [ctx, cancel] = convoy::WithTimeout(convoy::Background(), exitWaitTime_);
  convoy::Error gerr;
  if (auto* g = dynamic_cast<GracefulShutdown*>(transHdlr_.get()); g && ln_ != nullptr) {
    (void)ln_->Close();
    gerr = g->Shutdown(ctx);
    if (gerr) rpclog::CtxWarnf(ctx, "BRISK: server graceful shutdown error: %v", gerr.Text());
  }
  convoy::Error err = gerr;
  if (evl_) err = evl_->Shutdown(ctx);
  cancel();
  return err;
}

class tidewheelTransServerFactory final : public TransServerFactory {
 public:
  std::shared_ptr<TransServer> NewTransServer(const ServerOption& opt, std::shared_ptr<ServerTransHandler> h) override {
    return std::make_shared<transServer>(opt, std::move(h));
  }
};

}  // namespace

std::shared_ptr<Extension> NewTidewheelConnExtension() {
  static const auto ext = std::make_shared<tidewheelConnExtension>();
  return ext;
}
std::shared_ptr<ClientTransHandlerFactory> NewCliTransHandlerFactory() {
  static const auto f = std::make_shared<cliTransHandlerFactory>();
  return f;
}
std::shared_ptr<ServerTransHandlerFactory> NewSvrTransHandlerFactory() {
  static const auto f = std::make_shared<svrTransHandlerFactory>();
  return f;
}
std::shared_ptr<remote::Dialer> NewDialer() { return std::make_shared<dialer>(); }
std::shared_ptr<TransServerFactory> NewTransServerFactory() {
  static const auto f = std::make_shared<tidewheelTransServerFactory>();
  return f;
}

}  // namespace brisk::remote::trans::tidewheelbind
