#include "lib/qgate/conn/conn.h"


#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpc/grpc.h>

#include <mutex>

namespace qgate::conn {

namespace {

std::chrono::system_clock::time_point toSystem(convoy::TimePoint t) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(t.time_since_epoch()));
}

// The status error of a context that has ended.
convoy::Error contextError(const convoy::Context& ctx) {
  convoy::Error err = ctx.Err();
  int code = convoy::Is(err, convoy::ErrDeadlineExceeded) ? kDeadlineExceeded : kCanceled;
  return StatusError(code, err.Text(), err);
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The state of one call; it lives and ends on the calling thread.
struct Call {
  grpc::ClientContext cctx;
  grpc::ByteBuffer response;
  grpc::Status status;
};

// What the context's cancellation callback may touch: the call's context
// while the call runs, nothing once it has finished. The callback can still
// be running on the clock's thread after its registration is released, so
// it never holds the call itself (whose last reference would then end the
// call, and with it a share of the channel, on that thread).
struct CancelHook {
  std::mutex mu;
  grpc::ClientContext* cctx = nullptr;

  void Cancel() {
    std::lock_guard lk(mu);
    if (cctx) cctx->TryCancel();
  }
  void Detach() {
    std::lock_guard lk(mu);
    cctx = nullptr;
  }
};

}  // namespace

std::string PeerAddress(std::string_view p) {
  std::string s = percentDecode(p);
  for (std::string_view scheme : {"ipv4:", "ipv6:"})
    if (s.starts_with(scheme)) return s.substr(scheme.size());
  return s;
}

CallOption Peer(std::string* out) {
  return CallOption{nullptr, [out](const CallInfo& ci) { *out = ci.peer; }};
}

struct ClientConn::Impl {
  std::string target;
  DialOptions opts;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<grpc::GenericStub> stub;
};

ClientConn::ClientConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClientConn::~ClientConn() = default;

const std::string& ClientConn::Target() const { return impl_->target; }

convoy::Result<std::shared_ptr<ClientConn>> ClientConn::Dial(const convoy::Context& ctx, const std::string& target,
                                                             DialOptions o) {
  // gRPC stays initialised for the rest of the process, so that its
  // asynchronous shutdown never overlaps a later start.
  static const bool grpcReady = (grpc_init(), true);
  (void)grpcReady;
  if (o.creds && o.creds->RequireTransportSecurity())
    return convoy::Unexpected(convoy::Error::New("grpc: the credentials require transport level security"));
  grpc::ChannelArguments args;
  args.SetServiceConfigJSON(o.serviceConfig);
  args.SetMaxReceiveMessageSize(o.maxRecvMsgSize);
  // The connection's subchannels are its own and end with it.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);

  // Block until ready, in short slices so that the context is observed.
  const auto deadline = std::chrono::system_clock::now() + std::min(o.dialTimeout, ctx.Remaining());
  for (;;) {
    if (ctx.Done()) return convoy::Unexpected(ctx.Err());
    auto state = channel->GetState(true);
    if (state == GRPC_CHANNEL_READY) break;
    auto now = std::chrono::system_clock::now();
    if (now >= deadline) return convoy::Unexpected(convoy::ErrDeadlineExceeded);
    channel->WaitForStateChange(state, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
  auto impl = std::make_unique<Impl>();
  impl->target = target;
  impl->opts = std::move(o);
  impl->stub = std::make_unique<grpc::GenericStub>(channel);
  impl->channel = std::move(channel);
  return std::shared_ptr<ClientConn>(new ClientConn(std::move(impl)));
}

convoy::Error ClientConn::InvokeRaw(const convoy::Context& ctx, std::string_view method,
                                    std::span<const uint8_t> request, std::vector<uint8_t>* reply,
                                    std::span<const CallOption> opts) {
  CallInfo info;
  for (const auto& o : opts)
    if (o.before) o.before(info);
  auto finish = [&](convoy::Error err) {
    for (const auto& o : opts)
      if (o.after) o.after(info);
    return err;
  };
  if (ctx.Done()) return finish(contextError(ctx));

  auto call = std::make_unique<Call>();
  if (auto dl = ctx.Deadline()) call->cctx.set_deadline(toSystem(*dl));
  if (impl_->opts.creds)
    for (const auto& [k, v] : impl_->opts.creds->GetRequestMetadata(ctx, {impl_->target})) call->cctx.AddMetadata(k, v);
  for (const auto& [k, v] : info.metadata) call->cctx.AddMetadata(k, v);

  grpc::Slice slice(request.data(), request.size());
  grpc::ByteBuffer body(&slice, 1);
  // The call completes on a queue of its own, drained here in the caller's
  // thread.
  grpc::CompletionQueue cq;
  auto hook = std::make_shared<CancelHook>();
  hook->cctx = &call->cctx;
  auto cancelReg = ctx.OnDone([hook] { hook->Cancel(); });
  auto rpc = impl_->stub->PrepareUnaryCall(&call->cctx, std::string(method), body, &cq);
  rpc->StartCall();
  rpc->Finish(&call->response, &call->status, call.get());
  void* tag = nullptr;
  bool ok = false;
  cq.Next(&tag, &ok);
  cancelReg.Release();
  hook->Detach();
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
  info.peer = PeerAddress(call->cctx.peer());

  if (!call->status.ok()) {
    if (ctx.Done()) return finish(contextError(ctx));
    // The call's deadline is the context's: report it as the context's even
    // when gRPC noticed it a moment before the context did.
    if (call->status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && ctx.Deadline())
      return finish(StatusError(kDeadlineExceeded, convoy::ErrDeadlineExceeded.Text(), convoy::ErrDeadlineExceeded));
    return finish(StatusError(int(call->status.error_code()), call->status.error_message()));
  }
  reply->clear();
  std::vector<grpc::Slice> slices;
  if (!call->response.Dump(&slices).ok()) return finish(StatusError(kInternal, "grpc: cannot read the reply"));
  for (const auto& s : slices) reply->insert(reply->end(), s.begin(), s.end());
  return finish({});
}

}  // namespace qgate::conn
