#include "lib/rpc/pkg/remote/bound/bound.h"

#include <gtest/gtest.h>

#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::remote::bound {
namespace {

using Log = std::vector<std::string>;

class Recorder final : public MetaHandler {
 public:
  Recorder(std::string n, Log& log, bool fail = false) : n_(std::move(n)), log_(log), fail_(fail) {}
  CtxErr ReadMeta(const convoy::Context& c, Message&) override { return step("read", c); }
  CtxErr WriteMeta(const convoy::Context& c, Message&) override { return step("write", c); }

 private:
  CtxErr step(const char* what, const convoy::Context& c) {
    log_.push_back(n_ + "." + what);
    return {c, fail_ ? convoy::Error::New(n_ + " failed") : convoy::Error()};
  }
  std::string n_;
  Log& log_;
  bool fail_;
};

std::shared_ptr<rpcinfo::RPCInfo> serverInfo() {
  return rpcinfo::NewRPCInfo(nullptr, rpcinfo::NewEndpointInfo("svc", "Ping", std::nullopt, std::nullopt),
                             rpcinfo::NewServerInvocation(), nullptr, nullptr);
}

TEST(TransMetaHandler, RunsHandlersInOrderAndStopsAtAFailure) {
  Log log;
  auto h = NewTransMetaHandler({std::make_shared<Recorder>("a", log), std::make_shared<Recorder>("b", log, true),
                                std::make_shared<Recorder>("c", log)});
  auto m = NewMessage(Data(), nullptr, nullptr, MessageType::Call, RPCRole::Client);
  auto [c, err] = h->Write(convoy::Background(), nullptr, m);
  EXPECT_EQ(err.Text(), "b failed");
  EXPECT_EQ(log, (Log{"a.write", "b.write"}));
  m->Recycle();
}

TEST(TransMetaHandler, ServerSetsTheMethodOnlyForRealReplies) {
  Log log;
  auto h = NewTransMetaHandler({std::make_shared<Recorder>("a", log)});
  auto ri = serverInfo();
  auto req = NewMessage(Data(), nullptr, ri, MessageType::Call, RPCRole::Server);
  auto reply = NewMessage(Data(), nullptr, ri, MessageType::Reply, RPCRole::Server);
  auto [c, err] = h->OnMessage(convoy::Background(), req, reply);
  EXPECT_FALSE(err);
  EXPECT_EQ(c.StringValue("K_METHOD"), "Ping");
  reply->SetMessageType(MessageType::Exception);
  auto [c2, err2] = h->OnMessage(convoy::Background(), req, reply);
  EXPECT_EQ(c2.StringValue("K_METHOD"), "");
  // A client reads the reply and never sets the method.
  auto clientReply = NewMessage(Data(), nullptr, ri, MessageType::Reply, RPCRole::Client);
  auto [c3, err3] = h->OnMessage(convoy::Background(), nullptr, clientReply);
  EXPECT_EQ(c3.StringValue("K_METHOD"), "");
  EXPECT_EQ(log, (Log{"a.read", "a.read", "a.read"}));
  for (auto& m : {req, reply, clientReply}) m->Recycle();
}

class Reports final : public limiter::LimitReporter {
 public:
  void ConnOverloadReport() override { ++conns; }
  void QPSOverloadReport() override { ++qps; }
  int conns = 0, qps = 0;
};

TEST(ServerLimiterHandler, RefusesOverTheLimits) {
  auto reports = std::make_shared<Reports>();
  auto conns = limiter::NewConnectionLimiter(2);
  auto h = NewServerLimiterHandler(conns, limiter::NewQPSLimiter(std::chrono::hours(1), 0), reports, false);
  auto ctx = convoy::Background();
  EXPECT_FALSE(h->OnActive(ctx, nullptr).second);
  EXPECT_FALSE(h->OnActive(ctx, nullptr).second);
  auto refused = h->OnActive(ctx, nullptr).second;
  EXPECT_EQ(refused.Text(), "request over limit: to many connections");
  EXPECT_TRUE(rpcerrors::Is(refused, rpcerrors::ErrRequestOverLimit));
  EXPECT_EQ(reports->conns, 1);
  h->OnInactive(ctx, nullptr);  // the refused one closes
  EXPECT_EQ(conns->Status(ctx).second, 2);
  h->OnInactive(ctx, nullptr);
  EXPECT_FALSE(h->OnActive(ctx, nullptr).second);

  // Before decoding: the read event is refused; OnMessage checks nothing.
  EXPECT_EQ(h->OnRead(ctx, nullptr).second.Text(), "request over limit: request too frequent");
  EXPECT_FALSE(h->OnMessage(ctx, nullptr, nullptr).second);
  EXPECT_EQ(reports->qps, 1);
  // After decoding: reads pass, the request is refused; no reporter needed.
  auto post = NewServerLimiterHandler(limiter::NewConnectionLimiter(1), limiter::NewQPSLimiter(std::chrono::hours(1), 0),
                                      nullptr, true);
  EXPECT_FALSE(post->OnRead(ctx, nullptr).second);
  EXPECT_TRUE(post->OnMessage(ctx, nullptr, nullptr).second);
}

}  // namespace
}  // namespace brisk::remote::bound
