#include "lib/rpc/pkg/remote/trans/default_handlers.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include "lib/platform/format.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/stats/event.h"
#include "lib/rpc/pkg/remote/trans_error.h"
#include "lib/tidewheel/connection.h"
#include "lib/tidewheel/errors.h"
#include "lib/tidewheel/net_addr.h"
#include "lib/tidewheel/resolve.h"

namespace brisk::remote::trans {

namespace {

constexpr convoy::Duration kReadTimeoutMargin = std::chrono::milliseconds(5);

void record(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& ri, const stats::Event& e,
            const convoy::Error& err) {
  if (!ri || !ri->Stats()) return;
  if (err)
    ri->Stats()->Record(ctx, e, stats::Status::Error, err.Text());
  else
    ri->Stats()->Record(ctx, e, stats::Status::Info, "");
}

std::string remoteAddrOf(const ConnPtr& conn) {
  if (!conn) return "";
  auto a = conn->RemoteAddr();
  return a ? a->String() : "";
}

template <typename F>
struct Defer {
  F f;
  ~Defer() { f(); }
};
template <typename F>
Defer(F) -> Defer<F>;

class cliTransHandler final : public ClientTransHandler {
 public:
  cliTransHandler(const ClientOption& opt, std::shared_ptr<Extension> ext)
      : opt_(opt), codec_(opt.Codec), ext_(std::move(ext)) {}

  CtxErr Write(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) override {
    auto ri = msg->RPCInfo();
    record(ctx, ri, stats::WriteStart, {});
    convoy::Error err;
    ByteBuffer* buf = nullptr;
    Defer done{[&] {
      ext_->ReleaseBuffer(buf, err);
      record(ctx, ri, stats::WriteFinish, err);
    }};
    buf = ext_->NewWriteByteBuffer(ctx, conn, msg.get());
    msg->SetPayloadCodec(opt_.PayloadCodec);
    err = codec_->Encode(ctx, *msg, *buf);
    if (!err) err = buf->Flush();
    return {ctx, err};
  }

  CtxErr Read(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) override {
    auto ri = msg->RPCInfo();
    record(ctx, ri, stats::ReadStart, {});
    convoy::Error err;
    ByteBuffer* buf = nullptr;
    Defer done{[&] {
      ext_->ReleaseBuffer(buf, err);
      record(ctx, ri, stats::ReadFinish, err);
    }};
    if (ri && ri->Config()) ext_->SetReadTimeout(ctx, conn, *ri->Config(), msg->GetRPCRole());
    buf = ext_->NewReadByteBuffer(ctx, conn, msg.get());
    msg->SetPayloadCodec(opt_.PayloadCodec);
    err = codec_->Decode(ctx, *msg, *buf);
    if (err && ext_->IsTimeoutErr(err)) err = rpcerrors::WithCause(rpcerrors::ErrRpcTimeout, err);
    return {ctx, err};
  }

  CtxErr OnMessage(const convoy::Context& ctx, const MessagePtr&, const MessagePtr&) override { return {ctx, {}}; }
  void OnInactive(const convoy::Context&, const ConnPtr&) override {}
  void OnError(const convoy::Context& ctx, const convoy::Error& err, const ConnPtr& conn) override {
    if (rpcerrors::IsBriskError(err) && rpcerrors::ErrorType(err) != err)
      rpclog::CtxErrorf(ctx, "BRISK: send request error, remote=%s, error=%s\nstack=%s", remoteAddrOf(conn), err.Text(),
                        rpcerrors::Stack(err));
    else
      rpclog::CtxErrorf(ctx, "BRISK: send request error, remote=%s, error=%s", remoteAddrOf(conn), err.Text());
  }
  void SetPipeline(TransPipeline* p) override { pipe_ = p; }

 private:
  const ClientOption& opt_;
  std::shared_ptr<Codec> codec_;
  TransPipeline* pipe_ = nullptr;
  std::shared_ptr<Extension> ext_;
};

class svrTransHandler final : public ServerTransHandler, public InvokeHandleFuncSetter, public GracefulShutdown {
 public:
  svrTransHandler(ServerOption& opt, std::shared_ptr<Extension> ext)
      : opt_(opt), svcInfo_(opt.SvcInfo), codec_(opt.Codec), ext_(std::move(ext)) {}

  void SetInvokeHandleFunc(InvokeHandleFunc f) override { inkHdlFunc_ = std::move(f); }
  void SetPipeline(TransPipeline* p) override { pipe_ = p; }
  convoy::Error Shutdown(const convoy::Context&) override { return {}; }

  CtxErr Write(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) override {
    auto ri = msg->RPCInfo();
    record(ctx, ri, stats::WriteStart, {});
    convoy::Error err;
    ByteBuffer* buf = nullptr;
    Defer done{[&] {
      ext_->ReleaseBuffer(buf, err);
      record(ctx, ri, stats::WriteFinish, err);
    }};
    if (ri && svcInfo_) {
      if (auto m = GetMethodInfo(*ri, *svcInfo_); m && (*m)->OneWay()) return {ctx, {}};
    }
    buf = ext_->NewWriteByteBuffer(ctx, conn, msg.get());
    err = codec_->Encode(ctx, *msg, *buf);
    if (!err) err = buf->Flush();
    return {ctx, err};
  }

  CtxErr Read(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) override {
    auto ri = msg->RPCInfo();
    record(ctx, ri, stats::ReadStart, {});
    convoy::Context c = ctx;
    convoy::Error err;
    ByteBuffer* buf = nullptr;
    Defer done{[&] {
      ext_->ReleaseBuffer(buf, err);
      record(c, ri, stats::ReadFinish, err);
    }};
    buf = ext_->NewReadByteBuffer(ctx, conn, msg.get());
    if (auto* md = dynamic_cast<MetaDecoder*>(codec_.get())) {
      err = md->DecodeMeta(c, *msg, *buf);
      if (!err) {
        if (opt_.Profiler && opt_.ProfilerTransInfoTagging) {
          auto [tc, tags] = opt_.ProfilerTransInfoTagging(c, *msg);
          c = opt_.Profiler->Tag(tc, tags);
        }
        err = md->DecodePayload(c, *msg, *buf);
      }
    } else {
      err = codec_->Decode(c, *msg, *buf);
    }
    if (err) msg->Tags()["RFailed"] = true;
    return {c, err};
  }

  CtxErr OnActive(const convoy::Context& ctx, const ConnPtr& conn) override {
    auto ri = opt_.InitOrResetRPCInfoFunc(nullptr, netAddrOf(conn));
    return {rpcinfo::NewCtxWithRPCInfo(ctx, ri), {}};
  }

  void OnInactive(const convoy::Context& ctx, const ConnPtr&) override {
    if (auto ri = rpcinfo::GetRPCInfo(ctx)) rpcinfo::PutRPCInfo(ri);
  }

  CtxErr OnMessage(const convoy::Context& ctx, const MessagePtr& args, const MessagePtr& result) override {
    if (!inkHdlFunc_) return {ctx, convoy::Error::New("no invoke function set on the server handler")};
    return {ctx, inkHdlFunc_(ctx, args->GetData().Any(), result ? result->GetData().Any() : std::any())};
  }

  void OnError(const convoy::Context& ctx, const convoy::Error& err, const ConnPtr& conn) override {
    // The transport server passes OnRead's error on once more before it
    // closes the connection; a failure OnRead already reported is not
    // logged a second time.
    if (err && err == reportedByOnRead) {
      reportedByOnRead = {};
      return;
    }
    auto ri = rpcinfo::GetRPCInfo(ctx);
    auto [service, addr] = getRemoteInfo(ri, conn);
    if (ext_->IsRemoteClosedErr(err)) {
      if (ri) {
        if (auto from = rpcinfo::AsMutableEndpointInfo(ri->From())) (void)from->SetTag("remote_closed", "1");
      }
      return;
    }
    std::string stack;
    for (convoy::Error e = err; e; e = e.Cause()) {
      if (rpcerrors::IsBriskError(e)) {
        stack = rpcerrors::Stack(e);
        if (!stack.empty()) break;
      }
    }
    if (!stack.empty())
      rpclog::CtxErrorf(ctx, "BRISK: processing request error, remoteService=%s, remoteAddr=%v, error=%s\nstack=%s",
                        service, addr, err.Text(), stack);
    else
      rpclog::CtxErrorf(ctx, "BRISK: processing request error, remoteService=%s, remoteAddr=%v, error=%s", service,
                        addr, err.Text());
  }

  convoy::Error OnRead(const convoy::Context& ctx, const ConnPtr& conn) override;

 private:
  static std::optional<utils::NetAddr> netAddrOf(const ConnPtr& conn) {
    if (!conn) return std::nullopt;
    auto a = conn->RemoteAddr();
    if (!a) return std::nullopt;
    return utils::NewNetAddr(a->network, a->String());
  }

  std::pair<std::string, std::string> getRemoteInfo(const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                                    const ConnPtr& conn) const {
    std::string addr = remoteAddrOf(conn);
    if (!ri) return {"", addr};
    auto from = ri->From();
    if (!from) return {"", addr};
    if (conn) {
      auto a = conn->RemoteAddr();
      if (a && a->network == "unix" && from->Address()) addr = from->Address()->String();
    }
    return {from->ServiceName(), addr};
  }

  // Answers a transport error with an exception reply; whether the
  // connection should be closed because the reply could not be written.
  bool writeErrorReplyIfNeeded(const convoy::Context& ctx, const MessagePtr& recvMsg, const ConnPtr& conn,
                               const convoy::Error& err, const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                               bool runInbound) {
    if (auto* tc = dynamic_cast<tidewheel::Connection*>(conn.get()); tc && !tc->IsActive()) return false;
    if (ri && svcInfo_) {
      if (auto m = GetMethodInfo(*ri, *svcInfo_); m && (*m)->OneWay()) return false;
    }
    if (!IsTransError(err)) return false;
    auto errMsg = NewMessage(Data::OfError(err), svcInfo_, ri, MessageType::Exception, RPCRole::Server);
    FillSendMsgFromRecvMsg(*recvMsg, *errMsg);
    if (runInbound) (void)pipe_->OnMessage(ctx, recvMsg, errMsg);
    auto [c, werr] = pipe_->Write(ctx, conn, errMsg);
    bool shouldClose = false;
    if (werr) {
      rpclog::CtxErrorf(c, "BRISK: write error reply failed, remote=%s, error=%s", remoteAddrOf(conn), werr.Text());
      shouldClose = true;
    }
    errMsg->Recycle();
    return shouldClose;
  }

  // The error this thread's last OnRead returned after reporting it itself.
  static thread_local convoy::Error reportedByOnRead;

  ServerOption& opt_;
  std::shared_ptr<const serviceinfo::ServiceInfo> svcInfo_;
  InvokeHandleFunc inkHdlFunc_;
  std::shared_ptr<Codec> codec_;
  TransPipeline* pipe_ = nullptr;
  std::shared_ptr<Extension> ext_;
};

thread_local convoy::Error svrTransHandler::reportedByOnRead;

convoy::Error svrTransHandler::OnRead(const convoy::Context& ctx0, const ConnPtr& conn) {
  reportedByOnRead = {};
  bool closeOnError = true;
  convoy::Error err;
  auto ri = rpcinfo::GetRPCInfo(ctx0);
  if (ri && ri->Config()) ext_->SetReadTimeout(ctx0, conn, *ri->Config(), RPCRole::Server);
  convoy::Context ctx = ctx0;
  MessagePtr recvMsg, sendMsg;
  std::string fault;
  bool faulted = false;

  auto serve = [&]() -> convoy::Error {
    if (opt_.TracerCtl) ctx = opt_.TracerCtl->DoStart(ctx, ri);
    if (opt_.Profiler) ctx = opt_.Profiler->Prepare(ctx);
    recvMsg = NewMessageWithNewer(svcInfo_, ri, MessageType::Call, RPCRole::Server);
    recvMsg->SetPayloadCodec(opt_.PayloadCodec);
    convoy::Error e;
    std::tie(ctx, e) = pipe_->Read(ctx, conn, recvMsg);
    if (e) {
      (void)writeErrorReplyIfNeeded(ctx, recvMsg, conn, e, ri, true);
      pipe_->OnError(ctx, e, conn);
      return e;
    }
    auto method = GetMethodInfo(*ri, *svcInfo_);
    if (!method) {
      e = method.error();
      (void)writeErrorReplyIfNeeded(ctx, recvMsg, conn, e, ri, true);
      pipe_->OnError(ctx, e, conn);
      return e;
    }
    Data result = (*method)->OneWay() ? Data() : Data::FromAny((*method)->NewResult());
    sendMsg = NewMessage(std::move(result), svcInfo_, ri, MessageType::Reply, RPCRole::Server);
    std::tie(ctx, e) = pipe_->OnMessage(ctx, recvMsg, sendMsg);
    if (e) {
      pipe_->OnError(ctx, e, conn);
      e = NewTransError(kInternalError, e);
      if (!writeErrorReplyIfNeeded(ctx, recvMsg, conn, e, ri, false)) closeOnError = false;
      return e;
    }
    FillSendMsgFromRecvMsg(*recvMsg, *sendMsg);
    std::tie(ctx, e) = pipe_->Write(ctx, conn, sendMsg);
    if (e) pipe_->OnError(ctx, e, conn);
    return e;
  };

  // A fault inside the request is caught here and ends this request only.
  try {
    err = serve();
  } catch (const std::exception& ex) {
    faulted = true;
    fault = ex.what();
  } catch (...) {
    faulted = true;
    fault = "unknown exception";
  }

  // End of the request, whichever way it ended.
  convoy::Error panicErr;
  if (faulted) {
    std::string stack = convoy::CaptureStack();
    auto [service, addr] = getRemoteInfo(rpcinfo::GetRPCInfo(ctx), conn);
    rpclog::CtxErrorf(ctx, "BRISK: panic happened, remoteAddress=%s, remoteService=%s, error=%v\nstack=%s", addr,
                      service, fault, stack);
    convoy::Error cause = err ? convoy::Error::New(convoy::Sprintf("[happened in OnRead] %s, last error=%s", fault, err.Text()))
                              : convoy::Error::New(convoy::Sprintf("[happened in OnRead] %s", fault));
    panicErr = rpcerrors::WithCauseAndStack(rpcerrors::ErrPanic, cause, stack);
  }
  if (ri) {
    if (auto st = rpcinfo::AsMutableRPCStats(ri->Stats())) {
      if (faulted) st->SetPanicked(std::any(fault));
      convoy::Error traceErr = err && ext_->IsRemoteClosedErr(err) ? convoy::Error() : err;
      if (opt_.TracerCtl) opt_.TracerCtl->DoFinish(ctx, ri, traceErr);
      auto level = ri->Stats()->Level();
      st->Reset();
      st->SetLevel(level);
    }
  }
  if (opt_.Profiler) opt_.Profiler->Untag(ctx);
  RecycleMessage(recvMsg);
  RecycleMessage(sendMsg);
  if (ri && opt_.InitOrResetRPCInfoFunc) (void)opt_.InitOrResetRPCInfoFunc(ri, netAddrOf(conn));
  if (panicErr) err = panicErr;
  if (err && !closeOnError) err = {};
  // Every failure serve() returns has been through OnError already.
  if (err && !panicErr) reportedByOnRead = err;
  return err;
}

}  // namespace

convoy::Duration GetReadTimeout(const rpcinfo::RPCConfig& cfg) {
  auto t = cfg.RPCTimeout();
  if (t <= convoy::Duration::zero()) return convoy::Duration::zero();
  return t + kReadTimeoutMargin;
}

convoy::Result<std::shared_ptr<const serviceinfo::MethodInfo>> GetMethodInfo(const rpcinfo::RPCInfo& ri,
                                                                            const serviceinfo::ServiceInfo& svc) {
  std::string name = ri.Invocation() ? ri.Invocation()->MethodName() : std::string();
  if (auto m = svc.MethodInfo(name)) return m;
  return convoy::Unexpected(NewTransErrorWithMsg(kUnknownMethod, convoy::Sprintf("unknown method %s", name)));
}

ListenConfig NewListenConfig(const ServerOption& opt) {
  ListenConfig c;
  if (!opt.ReusePort) {
    c.Control = [](int) { return convoy::Error(); };
    return c;
  }
  c.Control = [](int fd) -> convoy::Error {
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return tidewheel::Errno(errno);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) return tidewheel::Errno(errno);
    return {};
  };
  return c;
}

convoy::Result<std::unique_ptr<tidewheel::NetListener>> ListenConfig::Listen(const std::string& network,
                                                                             const std::string& address) const {
  sockaddr_storage ss{};
  socklen_t len = 0;
  std::string net = network;
  if (network == "unix") {
    auto* un = reinterpret_cast<sockaddr_un*>(&ss);
    if (address.empty() || address.size() >= sizeof un->sun_path)
      return convoy::Unexpected(convoy::Error::New("listen unix " + address + ": invalid path"));
    un->sun_family = AF_UNIX;
    std::memcpy(un->sun_path, address.data(), address.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
  } else if (network == "tcp" || network == "tcp4" || network == "tcp6") {
    CONVOY_ASSIGN_OR_RETURN(auto addrs, tidewheel::resolveTCP(network, address));
    std::memcpy(&ss, &addrs.front().ss, addrs.front().len);
    len = addrs.front().len;
    net = "tcp";
  } else {
    return convoy::Unexpected(convoy::Error::New("listen " + network + ": unknown network " + network));
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return convoy::Unexpected(tidewheel::Errno(errno));
  if (Control) {
    if (auto e = Control(fd)) {
      ::close(fd);
      return convoy::Unexpected(e);
    }
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return convoy::Unexpected(
        convoy::Error::Make("listen " + network + " " + address + ": " + tidewheel::CodeText(e), tidewheel::Errno(e)));
  }
  auto local = tidewheel::localAddrOf(fd);
  tidewheel::NetAddr addr = local ? *local : tidewheel::NetAddr{};
  addr.network = net;
  return std::make_unique<tidewheel::NetListener>(fd, std::move(addr));
}

convoy::Result<std::shared_ptr<ClientTransHandler>> NewDefaultCliTransHandler(const ClientOption& opt,
                                                                              std::shared_ptr<Extension> ext) {
  return std::shared_ptr<ClientTransHandler>(std::make_shared<cliTransHandler>(opt, std::move(ext)));
}

convoy::Result<std::shared_ptr<ServerTransHandler>> NewDefaultSvrTransHandler(ServerOption& opt,
                                                                             std::shared_ptr<Extension> ext) {
  if (!opt.TracerCtl) opt.TracerCtl = std::make_shared<rpcinfo::TraceController>();
  return std::shared_ptr<ServerTransHandler>(std::make_shared<svrTransHandler>(opt, std::move(ext)));
}

}  // namespace brisk::remote::trans
