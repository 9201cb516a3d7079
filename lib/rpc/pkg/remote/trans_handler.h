// The contracts that tie the transport together: transport handlers, bound
// handlers, codecs, payload codecs, metadata handlers, the transport server,
// the dialer and the connection pools.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/remote/bytebuf.h"
#include "lib/rpc/pkg/remote/message.h"
#include "lib/tidewheel/listener.h"
#include "lib/tidewheel/net_fd.h"

namespace brisk::remote {

using Conn = tidewheel::Conn;
using ConnPtr = std::shared_ptr<tidewheel::Conn>;
// A possibly new context and an error.
using CtxErr = std::pair<convoy::Context, convoy::Error>;

class TransPipeline;

class TransHandler {
 public:
  virtual ~TransHandler() = default;
  virtual void OnError(const convoy::Context& ctx, const convoy::Error& err, const ConnPtr& conn) = 0;
  virtual void OnInactive(const convoy::Context& ctx, const ConnPtr& conn) = 0;
  virtual CtxErr OnMessage(const convoy::Context& ctx, const MessagePtr& args, const MessagePtr& result) = 0;
  virtual CtxErr Read(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) = 0;
  virtual void SetPipeline(TransPipeline* p) = 0;
  virtual CtxErr Write(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) = 0;
};

class ClientTransHandler : public virtual TransHandler {};

class ServerTransHandler : public virtual TransHandler {
 public:
  virtual CtxErr OnActive(const convoy::Context& ctx, const ConnPtr& conn) = 0;
  virtual convoy::Error OnRead(const convoy::Context& ctx, const ConnPtr& conn) = 0;
};

// Every bound handler derives from this (it has no operations of its own).
class BoundHandler {
 public:
  virtual ~BoundHandler() = default;
};

class InboundHandler : public virtual BoundHandler {
 public:
  virtual CtxErr OnActive(const convoy::Context& ctx, const ConnPtr& conn) = 0;
  virtual convoy::Context OnInactive(const convoy::Context& ctx, const ConnPtr& conn) = 0;
  virtual CtxErr OnMessage(const convoy::Context& ctx, const MessagePtr& args, const MessagePtr& result) = 0;
  virtual CtxErr OnRead(const convoy::Context& ctx, const ConnPtr& conn) = 0;
};

class OutboundHandler : public virtual BoundHandler {
 public:
  virtual CtxErr Write(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) = 0;
};

class DuplexBoundHandler : public InboundHandler, public OutboundHandler {};

class Codec {
 public:
  virtual ~Codec() = default;
  virtual convoy::Error Decode(const convoy::Context& ctx, Message& msg, ByteBuffer& in) = 0;
  virtual convoy::Error Encode(const convoy::Context& ctx, Message& msg, ByteBuffer& out) = 0;
  virtual std::string Name() const = 0;
};

// A codec that can read the frame header apart from the payload.
class MetaDecoder {
 public:
  virtual ~MetaDecoder() = default;
  virtual convoy::Error DecodeMeta(const convoy::Context& ctx, Message& msg, ByteBuffer& in) = 0;
  virtual convoy::Error DecodePayload(const convoy::Context& ctx, Message& msg, ByteBuffer& in) = 0;
};

class PayloadCodec {
 public:
  virtual ~PayloadCodec() = default;
  virtual convoy::Error Marshal(const convoy::Context& ctx, Message& msg, ByteBuffer& out) = 0;
  virtual std::string Name() const = 0;
  virtual convoy::Error Unmarshal(const convoy::Context& ctx, Message& msg, ByteBuffer& in) = 0;
};

class MetaHandler {
 public:
  virtual ~MetaHandler() = default;
  virtual CtxErr ReadMeta(const convoy::Context& ctx, Message& msg) = 0;
  virtual CtxErr WriteMeta(const convoy::Context& ctx, Message& msg) = 0;
};

class StreamingMetaHandler {
 public:
  virtual ~StreamingMetaHandler() = default;
  virtual CtxErr OnConnectStream(const convoy::Context& ctx) = 0;
  virtual CtxErr OnReadStream(const convoy::Context& ctx) = 0;
};

// A handler that can end its work gracefully.
class GracefulShutdown {
 public:
  virtual ~GracefulShutdown() = default;
  virtual convoy::Error Shutdown(const convoy::Context& ctx) = 0;
};

// What a stream needs of its handler.
class TransReadWriter {
 public:
  virtual ~TransReadWriter() = default;
  virtual CtxErr Read(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) = 0;
  virtual CtxErr Write(const convoy::Context& ctx, const ConnPtr& conn, const MessagePtr& msg) = 0;
};

// The server's invoke function: ctx, the request's arguments record, the
// reply's result record (each the std::shared_ptr<T> in a std::any).
using InvokeHandleFunc = std::function<convoy::Error(const convoy::Context&, std::any, std::any)>;
class InvokeHandleFuncSetter {
 public:
  virtual ~InvokeHandleFuncSetter() = default;
  virtual void SetInvokeHandleFunc(InvokeHandleFunc f) = 0;
};

// A connection that can tell whether it is still open.
class ActiveChecker {
 public:
  virtual ~ActiveChecker() = default;
  virtual bool IsActive() const = 0;
};

class RawConn {
 public:
  virtual ~RawConn() = default;
  virtual ConnPtr GetRawConn() const = 0;
};

// A buffer that takes a gRPC frame's header and data apart.
class FrameWrite {
 public:
  virtual ~FrameWrite() = default;
  virtual convoy::Error WriteData(std::span<const uint8_t> b) = 0;
  virtual convoy::Error WriteHeader(std::span<const uint8_t> b) = 0;
};

struct ServerOption;
struct ClientOption;

class ClientTransHandlerFactory {
 public:
  virtual ~ClientTransHandlerFactory() = default;
  virtual convoy::Result<std::shared_ptr<ClientTransHandler>> NewTransHandler(const ClientOption& opt) = 0;
};

class ServerTransHandlerFactory {
 public:
  virtual ~ServerTransHandlerFactory() = default;
  virtual convoy::Result<std::shared_ptr<ServerTransHandler>> NewTransHandler(const ServerOption& opt) = 0;
};

class TransServer {
 public:
  virtual ~TransServer() = default;
  // Serves the listener; returns when serving ends.
  virtual convoy::Error BootstrapServer(tidewheel::ListenSocket& ln) = 0;
  virtual int32_t ConnCount() const = 0;
  virtual convoy::Result<std::unique_ptr<tidewheel::ListenSocket>> CreateListener(const utils::NetAddr& addr) = 0;
  virtual convoy::Error Shutdown() = 0;
};

class TransServerFactory {
 public:
  virtual ~TransServerFactory() = default;
  virtual std::shared_ptr<TransServer> NewTransServer(const ServerOption& opt,
                                                      std::shared_ptr<ServerTransHandler> h) = 0;
};

class Dialer {
 public:
  virtual ~Dialer() = default;
  virtual convoy::Result<ConnPtr> DialTimeout(const std::string& network, const std::string& address,
                                              convoy::Duration timeout) = 0;
};

struct ConnOption {
  std::shared_ptr<remote::Dialer> Dialer;
  convoy::Duration ConnectTimeout{};
};

class ConnPool {
 public:
  virtual ~ConnPool() = default;
  virtual convoy::Error Close() = 0;
  virtual convoy::Error Discard(const ConnPtr& conn) = 0;
  virtual convoy::Result<ConnPtr> Get(const convoy::Context& ctx, const std::string& network,
                                      const std::string& address, const ConnOption& opt) = 0;
  virtual convoy::Error Put(const ConnPtr& conn) = 0;
};

class LongConnPool : public ConnPool {
 public:
  virtual void Clean(const std::string& network, const std::string& address) = 0;
};

class ConnPoolReporter {
 public:
  virtual ~ConnPoolReporter() = default;
  virtual void EnableReporter() = 0;
};

}  // namespace brisk::remote
