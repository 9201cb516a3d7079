#include "lib/rpc/pkg/remote/remotecli/client.h"

#include <algorithm>
#include <thread>

#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/stats/event.h"

namespace brisk::remote::remotecli {

namespace {

void record(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& ri, const stats::Event& e,
            const convoy::Error& err) {
  if (!ri || !ri->Stats()) return;
  if (err)
    ri->Stats()->Record(ctx, e, stats::Status::Error, err.Text());
  else
    ri->Stats()->Record(ctx, e, stats::Status::Info, "");
}

class client final : public Client {
 public:
  client(std::shared_ptr<TransHandler> h, std::unique_ptr<ConnWrapper> w, ConnPtr conn)
      : transHdlr_(std::move(h)), connManager_(std::move(w)), conn_(std::move(conn)) {}

  convoy::Error Send(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                     const MessagePtr& req) override {
    auto [c, err] = transHdlr_->Write(ctx, conn_, req);
    if (err) connManager_->ReleaseConn(err, ri);
    return err;
  }

  convoy::Error Recv(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                     const MessagePtr& reply) override {
    convoy::Error err;
    if (reply) {
      auto [c, e] = transHdlr_->Read(ctx, conn_, reply);
      err = e;
      (void)transHdlr_->OnMessage(c, nullptr, reply);
    } else {
      // Lets the one-way request just written leave before the connection goes.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    connManager_->ReleaseConn(err, ri);
    return err;
  }

  void Discard() override {
    if (connManager_) connManager_->ReleaseConn(convoy::Error::New("discarded before send"), nullptr);
  }

  void Recycle() override {
    transHdlr_.reset();
    connManager_.reset();
    conn_.reset();
  }

 private:
  std::shared_ptr<TransHandler> transHdlr_;
  std::unique_ptr<ConnWrapper> connManager_;
  ConnPtr conn_;
};

}  // namespace

convoy::Result<ConnPtr> ConnWrapper::GetConn(const convoy::Context& ctx, const std::shared_ptr<Dialer>& dialer,
                                             const std::shared_ptr<rpcinfo::RPCInfo>& ri) {
  convoy::Duration timeout = ri && ri->Config() ? ri->Config()->ConnectTimeout() : convoy::Duration::zero();
  // A dial never outlasts the call's own deadline (the attempt runs on its
  // caller's thread, which must be back by then).
  if (ctx.Deadline()) {
    convoy::Duration left = std::max(ctx.Remaining(), convoy::Duration(1));
    if (timeout <= convoy::Duration::zero() || left < timeout) timeout = left;
  }
  auto to = ri ? ri->To() : nullptr;
  std::optional<utils::NetAddr> addr = to ? to->Address() : std::nullopt;
  if (!addr) return convoy::Unexpected(rpcerrors::ErrNoDestAddress);
  record(ctx, ri, stats::ClientConnStart, {});
  convoy::Result<ConnPtr> got = connPool_ ? connPool_->Get(ctx, addr->Network(), addr->String(), ConnOption{dialer, timeout})
                                          : dialer->DialTimeout(addr->Network(), addr->String(), timeout);
  if (!got) {
    record(ctx, ri, stats::ClientConnFinish, got.error());
    return convoy::Unexpected(rpcerrors::WithCause(rpcerrors::ErrGetConnectionError, got.error()));
  }
  record(ctx, ri, stats::ClientConnFinish, {});
  conn_ = *got;
  if (connPool_) {
    if (auto rc = std::dynamic_pointer_cast<RawConn>(conn_)) {
      if (auto raw = rc->GetRawConn()) return raw;
    }
  }
  return conn_;
}

void ConnWrapper::ReleaseConn(const convoy::Error& err, const std::shared_ptr<rpcinfo::RPCInfo>& ri) {
  if (!conn_) return;
  if (!connPool_) {
    (void)conn_->Close();
  } else if (err) {
    (void)connPool_->Discard(conn_);
  } else {
    bool reset = false;
    if (ri && ri->To()) reset = ri->To()->Tag(kConnResetTag).second;
    bool oneway = ri && ri->Config() && ri->Config()->InteractionMode() == rpcinfo::InteractionMode::Oneway;
    if (reset || oneway)
      (void)connPool_->Discard(conn_);
    else
      (void)connPool_->Put(conn_);
  }
  conn_.reset();
  connPool_.reset();
}

convoy::Result<std::shared_ptr<Client>> NewClient(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                                  std::shared_ptr<TransHandler> handler, const ClientOption& opt) {
  auto wrapper = std::make_unique<ConnWrapper>(opt.ConnPool);
  convoy::Context c = ctx;
  for (const auto& h : opt.Option.StreamingMetaHandlers) {
    auto [nc, err] = h->OnConnectStream(c);
    if (err) return convoy::Unexpected(err);
    c = nc;
  }
  auto conn = wrapper->GetConn(c, opt.Dialer, ri);
  if (!conn) {
    if (rpcerrors::Is(conn.error(), rpcerrors::ErrGetConnectionError)) return convoy::Unexpected(conn.error());
    return convoy::Unexpected(rpcerrors::WithCause(rpcerrors::ErrGetConnectionError, conn.error()));
  }
  return std::shared_ptr<Client>(std::make_shared<client>(std::move(handler), std::move(wrapper), *conn));
}

}  // namespace brisk::remote::remotecli
