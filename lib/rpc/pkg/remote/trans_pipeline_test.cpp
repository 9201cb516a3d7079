#include "lib/rpc/pkg/remote/trans_pipeline.h"

#include <gtest/gtest.h>

#include "lib/platform/context.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/option.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/trans_error.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::remote {
namespace {

using Log = std::vector<std::string>;
const convoy::ContextKey<int> kStep{"step"};

int stepOf(const convoy::Context& ctx) {
  const int* v = ctx.Value(kStep);
  return v ? *v : 0;
}

// Records its events; returns a context one step further, or fails.
class Recorder final : public DuplexBoundHandler {
 public:
  Recorder(std::string name, Log& log, bool fail = false) : name_(std::move(name)), log_(log), fail_(fail) {}
  CtxErr OnActive(const convoy::Context& c, const ConnPtr&) override { return step("OnActive", c); }
  convoy::Context OnInactive(const convoy::Context& c, const ConnPtr&) override { return step("OnInactive", c).first; }
  CtxErr OnMessage(const convoy::Context& c, const MessagePtr&, const MessagePtr&) override { return step("OnMessage", c); }
  CtxErr OnRead(const convoy::Context& c, const ConnPtr&) override { return step("OnRead", c); }
  CtxErr Write(const convoy::Context& c, const ConnPtr&, const MessagePtr&) override { return step("Write", c); }

 private:
  CtxErr step(const char* ev, const convoy::Context& c) {
    log_.push_back(name_ + "." + ev + "@" + std::to_string(stepOf(c)));
    auto next = convoy::WithValue(c, kStep, stepOf(c) + 1);
    return {next, fail_ ? convoy::Error::New(name_ + " failed") : convoy::Error()};
  }
  std::string name_;
  Log& log_;
  bool fail_;
};

class InboundOnly final : public InboundHandler {
 public:
  CtxErr OnActive(const convoy::Context& c, const ConnPtr&) override { return {c, {}}; }
  convoy::Context OnInactive(const convoy::Context& c, const ConnPtr&) override { return c; }
  CtxErr OnMessage(const convoy::Context& c, const MessagePtr&, const MessagePtr&) override { return {c, {}}; }
  CtxErr OnRead(const convoy::Context& c, const ConnPtr&) override { return {c, {}}; }
};

class NetClient : public ClientTransHandler {
 public:
  explicit NetClient(Log& log) : log_(log) {}
  void OnError(const convoy::Context&, const convoy::Error&, const ConnPtr&) override { log_.push_back("net.OnError"); }
  void OnInactive(const convoy::Context& c, const ConnPtr&) override { rec("OnInactive", c); }
  CtxErr OnMessage(const convoy::Context& c, const MessagePtr&, const MessagePtr&) override { return {rec("OnMessage", c), {}}; }
  CtxErr Read(const convoy::Context& c, const ConnPtr&, const MessagePtr&) override { return {rec("Read", c), {}}; }
  void SetPipeline(TransPipeline* p) override { pipeline = p; }
  CtxErr Write(const convoy::Context& c, const ConnPtr&, const MessagePtr&) override { return {rec("Write", c), {}}; }
  TransPipeline* pipeline = nullptr;

 protected:
  convoy::Context rec(const char* ev, const convoy::Context& c) {
    log_.push_back(std::string("net.") + ev + "@" + std::to_string(stepOf(c)));
    return c;
  }
  Log& log_;
};

class NetServer final : public NetClient, public ServerTransHandler {
 public:
  using NetClient::NetClient;
  CtxErr OnActive(const convoy::Context& c, const ConnPtr&) override { return {rec("OnActive", c), {}}; }
  convoy::Error OnRead(const convoy::Context& c, const ConnPtr&) override {
    rec("OnRead", c);
    return {};
  }
};

TEST(TransPipeline, RunsBoundHandlersInOrderThenTheNetworkHandler) {
  Log log;
  auto net = std::make_shared<NetServer>(log);
  auto p = NewTransPipeline(net);
  EXPECT_EQ(net->pipeline, p.get());
  auto a = std::make_shared<Recorder>("a", log);
  auto b = std::make_shared<Recorder>("b", log);
  p->AddInboundHandler(a)->AddInboundHandler(b);
  p->AddOutboundHandler(b)->AddOutboundHandler(a);
  auto ctx = convoy::Background();
  auto reply = NewMessage(Data(), nullptr, nullptr, MessageType::Reply, RPCRole::Server);
  p->Write(ctx, nullptr, reply);
  p->OnActive(ctx, nullptr);
  p->OnRead(ctx, nullptr);
  p->OnMessage(ctx, nullptr, reply);
  p->OnInactive(ctx, nullptr);
  p->Read(ctx, nullptr, reply);
  p->OnError(ctx, convoy::Error::New("x"), nullptr);
  EXPECT_EQ(log, (Log{"b.Write@0", "a.Write@1", "net.Write@2",              //
                      "a.OnActive@0", "b.OnActive@1", "net.OnActive@2",     //
                      "a.OnRead@0", "b.OnRead@1", "net.OnRead@2",           //
                      "a.OnMessage@0", "b.OnMessage@1", "net.OnMessage@2",  //
                      "a.OnInactive@0", "b.OnInactive@1", "net.OnInactive@2",
                      "net.Read@0", "net.OnError"}));

  // An error reply runs the inbound handlers but invokes nothing.
  log.clear();
  reply->SetMessageType(MessageType::Exception);
  auto [c, err] = p->OnMessage(ctx, nullptr, reply);
  EXPECT_FALSE(err);
  EXPECT_EQ(stepOf(c), 2);
  EXPECT_EQ(log, (Log{"a.OnMessage@0", "b.OnMessage@1"}));
  reply->Recycle();
}

TEST(TransPipeline, AFailingHandlerStopsTheWalk) {
  Log log;
  auto p = NewTransPipeline(std::make_shared<NetServer>(log));
  p->AddOutboundHandler(std::make_shared<Recorder>("ok", log));
  p->AddOutboundHandler(std::make_shared<Recorder>("bad", log, true));
  p->AddOutboundHandler(std::make_shared<Recorder>("never", log));
  auto [c, err] = p->Write(convoy::Background(), nullptr, nullptr);
  EXPECT_EQ(err.Text(), "bad failed");
  EXPECT_EQ(stepOf(c), 2);  // the failing handler's context
  EXPECT_EQ(log, (Log{"ok.Write@0", "bad.Write@1"}));
}

TEST(TransPipeline, ClientNetworkHandlerSkipsServerEvents) {
  Log log;
  auto p = NewTransPipeline(std::make_shared<NetClient>(log));
  p->AddInboundHandler(std::make_shared<Recorder>("a", log));
  auto [c, err] = p->OnActive(convoy::Background(), nullptr);
  EXPECT_FALSE(err);
  EXPECT_FALSE(p->OnRead(convoy::Background(), nullptr));
  EXPECT_FALSE(p->Shutdown(convoy::Background()));
  EXPECT_EQ(log, (Log{"a.OnActive@0", "a.OnRead@0"}));
}

TEST(Option, BoundHandlersGoToTheListsTheyBelongTo) {
  Log log;
  Option o;
  auto in = std::make_shared<InboundOnly>();
  auto duplex = std::make_shared<Recorder>("d", log);
  o.AppendBoundHandler(in);
  o.PrependBoundHandler(duplex);
  ASSERT_EQ(o.Inbounds.size(), 2u);
  EXPECT_EQ(o.Inbounds[0].get(), static_cast<InboundHandler*>(duplex.get()));
  ASSERT_EQ(o.Outbounds.size(), 1u);
  EXPECT_EQ(o.Outbounds[0].get(), static_cast<OutboundHandler*>(duplex.get()));
  EXPECT_DEATH(o.AppendBoundHandler(std::make_shared<BoundHandler>()),
               "invalid BoundHandler: must implement InboundHandler or OutboundHandler");
  EXPECT_DEATH(o.AppendBoundHandler(nullptr), "invalid BoundHandler");
}

TEST(TransError, TextsAndTypeIDs) {
  EXPECT_EQ(NewTransErrorWithMsg(kBadSequenceID, "").Text(), "bad sequence ID");
  EXPECT_EQ(NewTransErrorWithMsg(42, "").Text(), "");
  EXPECT_EQ(TransErrorTypeID(NewTransErrorWithMsg(kUnknownMethod, "unknown method X")), 1);

  auto withTypeId = perrors::NewProtocolErrorWithType(perrors::DepthLimit + 1, "typed");  // offers type id 7
  EXPECT_EQ(TransErrorTypeID(NewTransError(kInternalError, withTypeId)), 7);
  EXPECT_EQ(TransErrorTypeID(NewTransError(kUnknownMethod, withTypeId)), 1);

  auto t = NewTransErrorWithMsg(kProtocolError, "x");
  EXPECT_EQ(NewTransError(kInternalError, t), t);

  auto empty = NewTransErrorWithMsg(kUnknownMethod, "");
  EXPECT_EQ(AppendMessage(empty, "more").Text(), " more");
  EXPECT_EQ(AppendMessage(t, "more").Text(), "x more");
  EXPECT_EQ(t.Text(), "x");
  EXPECT_EQ(AppendMessage(t, "").Text(), "x");

  auto timeout = rpcerrors::ErrRpcTimeout;
  auto wrapped = NewTransError(kInternalError, timeout);
  EXPECT_TRUE(TransErrorIs(wrapped, timeout));
  EXPECT_EQ(AsTransError(wrapped)->rawErr, timeout);
  EXPECT_TRUE(TransErrorIs(wrapped, NewTransError(kInternalError, timeout)));

  // A business error around a transport error appends its text to that one.
  auto biz = rpcerrors::WithCause(rpcerrors::ErrBizError, t);
  auto fromBiz = NewTransError(kInternalError, biz);
  EXPECT_EQ(TransErrorTypeID(fromBiz), kProtocolError);
  EXPECT_EQ(fromBiz.Text(), "x [" + biz.Text() + "]");
}

class NamedCodec final : public PayloadCodec {
 public:
  explicit NamedCodec(std::string n) : n_(std::move(n)) {}
  convoy::Error Marshal(const convoy::Context&, Message&, ByteBuffer&) override { return {}; }
  convoy::Error Unmarshal(const convoy::Context&, Message&, ByteBuffer&) override { return {}; }
  std::string Name() const override { return n_; }

 private:
  std::string n_;
};

TEST(PayloadCodecRegistry, LaterRegistrationWinsAndOwnCodecComesFirst) {
  auto m = NewMessage(Data(), nullptr, nullptr, MessageType::Call, RPCRole::Client);
  m->SetPayloadCodec(nullptr);  // a pooled message keeps its last user's codec
  m->SetProtocolInfo(NewProtocolInfo(serviceinfo::Protocol::Framed, serviceinfo::PayloadCodec::Protobuf));
  EXPECT_EQ(GetPayloadCodec(*m).error().Text(), "payload codec not found with codecType=Protobuf");
  PutPayloadCode(serviceinfo::PayloadCodec::Protobuf, std::make_shared<NamedCodec>("one"));
  PutPayloadCode(serviceinfo::PayloadCodec::Protobuf, std::make_shared<NamedCodec>("two"));
  EXPECT_EQ((*GetPayloadCodec(*m))->Name(), "two");
  NamedCodec own("own");
  m->SetPayloadCodec(&own);
  EXPECT_EQ((*GetPayloadCodec(*m))->Name(), "own");
  m->SetPayloadCodec(nullptr);
  m->Recycle();
}

TEST(Compressors, NamesTravelInTheContext) {
  auto ctx = convoy::Background();
  EXPECT_EQ(GetSendCompressor(ctx), "");
  ctx = SetSendCompressor(ctx, "gzip");
  ctx = SetRecvCompressor(ctx, "zstd");
  EXPECT_EQ(GetSendCompressor(ctx), "gzip");
  EXPECT_EQ(GetRecvCompressor(ctx), "zstd");
}

class TagProfiler final : public Profiler {
 public:
  convoy::Context Tag(const convoy::Context& ctx, const std::vector<std::string>& tags) override {
    seen = tags;
    return convoy::WithValue(ctx, kStep, 9);
  }
  std::vector<std::string> seen;
};

TEST(ProfilerMetaHandler, TagsOnReadOnly) {
  auto pr = std::make_shared<TagProfiler>();
  auto h = NewProfilerMetaHandler(pr, [](const convoy::Context& c, Message&) {
    return std::make_pair(c, std::vector<std::string>{"method", "Ping"});
  });
  auto m = NewMessage(Data(), nullptr, nullptr, MessageType::Call, RPCRole::Server);
  auto [w, werr] = h->WriteMeta(convoy::Background(), *m);
  EXPECT_EQ(stepOf(w), 0);
  EXPECT_TRUE(pr->seen.empty());
  auto [r, rerr] = h->ReadMeta(convoy::Background(), *m);
  EXPECT_EQ(stepOf(r), 9);
  EXPECT_EQ(pr->seen, (std::vector<std::string>{"method", "Ping"}));
  m->Recycle();
}

}  // namespace
}  // namespace brisk::remote
