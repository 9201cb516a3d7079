// Client warm-up modes and client streams, without a network: a resolver
// made of functions, a dialer that refuses and counts, and a transport
// handler that opens fake streams.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>

#include "lib/rpc/client/client.h"
#include "lib/rpc/pkg/remote/connpool/pools.h"
#include "lib/rpc/pkg/remote/remotecli/stream.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/serviceinfo/service_info.h"
#include "lib/rpc/pkg/streaming/streaming.h"

namespace brisk::client {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<serviceinfo::ServiceInfo> svc() {
  auto s = std::make_shared<serviceinfo::ServiceInfo>();
  s->ServiceName = "Echo";
  s->Methods["Chat"] = serviceinfo::NewMethodInfo(nullptr, nullptr, nullptr, false);
  return s;
}

class LogCapture {
 public:
  LogCapture() {
    rpclog::GetLogger()->SetOutput([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { rpclog::GetLogger()->SetOutput(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Refuses every dial and remembers where it was asked to go.
class refusingDialer final : public remote::Dialer {
 public:
  convoy::Result<remote::ConnPtr> DialTimeout(const std::string& network, const std::string& address,
                                              convoy::Duration) override {
    std::lock_guard lk(mu);
    dials.push_back(network + "/" + address);
    return convoy::Unexpected(convoy::Error::New("dial refused"));
  }
  std::mutex mu;
  std::vector<std::string> dials;
};

// Destination "bad" cannot be resolved; any other has two instances.
std::shared_ptr<discovery::Resolver> resolver() {
  auto r = std::make_shared<discovery::SynthesizedResolver>();
  r->NameFunc = [] { return std::string("warmup-test"); };
  r->TargetFunc = [](const convoy::Context&, const std::shared_ptr<rpcinfo::EndpointInfo>& ep) {
    return ep->ServiceName();
  };
  r->ResolveFunc = [](const convoy::Context&, const std::string& key) -> convoy::Result<discovery::Result> {
    if (key == "bad") return convoy::Unexpected(convoy::Error::New("no such service"));
    return discovery::Result{true, key,
                             {discovery::NewInstance("tcp", key + ":1", 10), discovery::NewInstance("tcp", key + ":2", 10)}};
  };
  return r;
}

Option set(std::function<void(Options*)> f) {
  return Option{[f](Options* o, DebugInfo*) { f(o); }};
}

std::vector<Option> warmupOpts(std::shared_ptr<warmup::ClientOption> wu, std::shared_ptr<refusingDialer> dialer,
                               bool withResolver = true) {
  std::vector<Option> opts = {WithDestService("dest"), set([wu, dialer, withResolver](Options* o) {
                                o->WarmUpOption = wu;
                                o->RemoteOpt.Dialer = dialer;
                                if (withResolver) o->Resolver = resolver();
                              })};
  return opts;
}

TEST(ClientWarmUp, NothingWithoutAResolver) {
  auto dialer = std::make_shared<refusingDialer>();
  auto wu = std::make_shared<warmup::ClientOption>();
  wu->ErrorHandling = warmup::AbortOnError;
  wu->PoolOption = std::make_shared<warmup::PoolOption>(warmup::PoolOption{{{"tcp", {"x:1"}}}, 2, 1});
  auto cli = NewClient(svc(), warmupOpts(wu, dialer, false));
  ASSERT_TRUE(cli) << cli.error().Text();
  EXPECT_TRUE(dialer->dials.empty());
}

TEST(ClientWarmUp, DiscoveryFailuresByMode) {
  struct Case {
    warmup::ErrorHandling mode;
    std::string label;  // of the log line, "" for none
    bool fails;
  } cases[] = {
      {warmup::SilentErrors, "", false},
      {warmup::WarnOnError, "[Warn] ", false},
      {warmup::LogOnError, "[Error] ", false},
      {warmup::AbortOnError, "", true},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    auto wu = std::make_shared<warmup::ClientOption>();
    wu->ErrorHandling = c.mode;
    wu->ResolverOption = std::make_shared<warmup::ResolverOption>();
    wu->ResolverOption->Dests = {{"bad", "m", std::nullopt}, {"good", "m", std::nullopt}};
    auto cli = NewClient(svc(), warmupOpts(wu, std::make_shared<refusingDialer>()));
    ASSERT_EQ(!cli, c.fails) << c.mode;
    if (c.fails) {
      EXPECT_EQ(cli.error().Text(), "service discovery warm-up: no such service");
      EXPECT_EQ(cli.error().Cause().Text(), "no such service");
      continue;
    }
    std::vector<std::string> found;
    for (const auto& l : logs.lines())
      if (l.find("BRISK: failed to warm up service discovery: no such service") != std::string::npos) found.push_back(l);
    if (c.label.empty()) {
      EXPECT_TRUE(found.empty()) << c.mode;
    } else {
      ASSERT_EQ(found.size(), 1u) << c.mode;
      EXPECT_NE(found[0].find(c.label), std::string::npos) << found[0];
    }
  }
}

TEST(ClientWarmUp, DefaultDestinationFillsThePoolTargets) {
  // Mode 0: the refused dials are ignored; the targets come from the
  // client's own destination, resolved with the method "*".
  auto dialer = std::make_shared<refusingDialer>();
  auto wu = std::make_shared<warmup::ClientOption>();
  wu->PoolOption = std::make_shared<warmup::PoolOption>(warmup::PoolOption{{}, 2, 3});
  auto cli = NewClient(svc(), warmupOpts(wu, dialer));
  ASSERT_TRUE(cli) << cli.error().Text();
  std::multiset<std::string> dials(dialer->dials.begin(), dialer->dials.end());
  EXPECT_EQ(dials, (std::multiset<std::string>{"tcp/dest:1", "tcp/dest:1", "tcp/dest:2", "tcp/dest:2"}));
  EXPECT_EQ(wu->PoolOption->Targets, (std::map<std::string, std::vector<std::string>>{{"tcp", {"dest:1", "dest:2"}}}));

  // Named targets stay as they are; discovery then only resolves.
  auto named = std::make_shared<refusingDialer>();
  auto wu2 = std::make_shared<warmup::ClientOption>();
  wu2->ResolverOption = std::make_shared<warmup::ResolverOption>();
  wu2->ResolverOption->Dests = {{"bad", "m", std::nullopt}, {"good", "m", std::nullopt}};
  wu2->PoolOption = std::make_shared<warmup::PoolOption>(warmup::PoolOption{{{"tcp", {"mine:9"}}}, 1, 1});
  ASSERT_TRUE(NewClient(svc(), warmupOpts(wu2, named)));
  EXPECT_EQ(named->dials, std::vector<std::string>{"tcp/mine:9"});
}

TEST(ClientWarmUp, PoolFailuresByModeAndPoolsThatCannotWarmUp) {
  for (auto mode : {warmup::WarnOnError, warmup::LogOnError, warmup::AbortOnError}) {
    LogCapture logs;
    auto wu = std::make_shared<warmup::ClientOption>();
    wu->ErrorHandling = mode;
    wu->PoolOption = std::make_shared<warmup::PoolOption>(warmup::PoolOption{{{"tcp", {"x:1"}}}, 1, 1});
    auto cli = NewClient(svc(), warmupOpts(wu, std::make_shared<refusingDialer>()));
    if (mode == warmup::AbortOnError) {
      ASSERT_FALSE(cli);
      EXPECT_EQ(cli.error().Text(), "connection pool warm-up: dial refused");
      continue;
    }
    ASSERT_TRUE(cli);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(mode == warmup::WarnOnError ? "[Warn] " : "[Error] "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("BRISK: failed to warm up connection pool: dial refused"), std::string::npos) << lines[0];
  }
  LogCapture logs;
  auto wu = std::make_shared<warmup::ClientOption>();
  wu->ErrorHandling = warmup::AbortOnError;
  wu->PoolOption = std::make_shared<warmup::PoolOption>(warmup::PoolOption{{{"tcp", {"x:1"}}}, 1, 1});
  auto opts = warmupOpts(wu, std::make_shared<refusingDialer>());
  opts.push_back(WithConnPool(remote::connpool::NewShortPool("dest")));
  ASSERT_TRUE(NewClient(svc(), opts));
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("BRISK: connection pool<brisk::remote::connpool::ShortPool> does not support warm-up "
                          "operation"),
            std::string::npos)
      << lines[0];
}

// A stream that records what it is asked.
class fakeStream final : public streaming::Stream {
 public:
  explicit fakeStream(convoy::Context ctx) : ctx_(std::move(ctx)) {}
  convoy::Error Close() override {
    closed = true;
    return {};
  }
  convoy::Context Context() override { return ctx_; }
  convoy::Result<streaming::Metadata> Header() override { return streaming::Metadata{{"h", {"1"}}}; }
  convoy::Error RecvMsg(std::any) override { return convoy::Error::New("stream reset"); }
  convoy::Error SendHeader(const streaming::Metadata&) override { return {}; }
  convoy::Error SendMsg(std::any msg) override {
    sent.push_back(std::any_cast<std::string>(msg));
    return {};
  }
  convoy::Error SetHeader(const streaming::Metadata&) override { return {}; }
  void SetTrailer(const streaming::Metadata&) override {}
  streaming::Metadata Trailer() override { return {{"t", {"2"}}}; }

  bool closed = false;
  std::vector<std::string> sent;

 private:
  convoy::Context ctx_;
};

// A transport handler that can start streams (on any connection, even none).
class streamingHandler final : public remote::ClientTransHandler, public remote::remotecli::StreamingTransHandler {
 public:
  void OnError(const convoy::Context&, const convoy::Error&, const remote::ConnPtr&) override {}
  void OnInactive(const convoy::Context&, const remote::ConnPtr&) override {}
  remote::CtxErr OnMessage(const convoy::Context& ctx, const remote::MessagePtr&, const remote::MessagePtr&) override {
    return {ctx, {}};
  }
  remote::CtxErr Read(const convoy::Context& ctx, const remote::ConnPtr&, const remote::MessagePtr&) override {
    return {ctx, {}};
  }
  void SetPipeline(remote::TransPipeline*) override {}
  remote::CtxErr Write(const convoy::Context& ctx, const remote::ConnPtr&, const remote::MessagePtr&) override {
    return {ctx, {}};
  }
  convoy::Result<std::shared_ptr<streaming::Stream>> NewStream(const convoy::Context& ctx,
                                                               const std::shared_ptr<const serviceinfo::ServiceInfo>&,
                                                               const remote::ConnPtr&) override {
    last = std::make_shared<fakeStream>(ctx);
    return last;
  }
  std::shared_ptr<fakeStream> last;
};

class streamingFactory final : public remote::ClientTransHandlerFactory {
 public:
  convoy::Result<std::shared_ptr<remote::ClientTransHandler>> NewTransHandler(const remote::ClientOption&) override {
    return std::shared_ptr<remote::ClientTransHandler>(handler);
  }
  std::shared_ptr<streamingHandler> handler = std::make_shared<streamingHandler>();
};

// A pool whose connections are nothing: the fake handler needs none.
class nullPool final : public remote::ConnPool {
 public:
  convoy::Error Close() override { return {}; }
  convoy::Error Discard(const remote::ConnPtr&) override { return {}; }
  convoy::Result<remote::ConnPtr> Get(const convoy::Context&, const std::string&, const std::string& address,
                                      const remote::ConnOption&) override {
    addresses.push_back(address);
    return remote::ConnPtr();
  }
  convoy::Error Put(const remote::ConnPtr&) override { return {}; }
  std::vector<std::string> addresses;
};

class finishTracer final : public rpcinfo::Tracer {
 public:
  convoy::Context Start(const convoy::Context& ctx) override { return ctx; }
  void Finish(const convoy::Context& ctx) override {
    auto ri = rpcinfo::GetRPCInfo(ctx);
    finishes.push_back(ri && ri->Stats() ? ri->Stats()->Error() : convoy::Error::New("no call information"));
  }
  std::vector<convoy::Error> finishes;
};

TEST(ClientStream, OpensThroughTheMiddlewaresAndCloseEndsTheTrace) {
  auto factory = std::make_shared<streamingFactory>();
  auto pool = std::make_shared<nullPool>();
  auto tracer = std::make_shared<finishTracer>();
  auto cli = NewClient(svc(), {WithDestService("dest"), WithHostPorts({"127.0.0.1:7001"}), WithConnPool(pool),
                               WithTracer(tracer),
                               set([factory](Options* o) { o->RemoteOpt.CliHandlerFactory = factory; })});
  ASSERT_TRUE(cli) << cli.error().Text();
  auto* sc = dynamic_cast<StreamClient*>(cli->get());
  ASSERT_NE(sc, nullptr);
  auto res = std::make_shared<streaming::Result>();
  ASSERT_FALSE(sc->Stream(convoy::Background(), "Chat", std::any(), std::any(res)));
  ASSERT_TRUE(res->Stream);
  EXPECT_EQ(pool->addresses, std::vector<std::string>{"127.0.0.1:7001"});  // balanced like a call
  auto ri = rpcinfo::GetRPCInfo(res->Stream->Context());
  ASSERT_TRUE(ri);
  EXPECT_EQ(ri->Config()->InteractionMode(), rpcinfo::InteractionMode::Streaming);
  EXPECT_EQ(ri->Invocation()->MethodName(), "Chat");

  EXPECT_FALSE(res->Stream->SendMsg(std::any(std::string("hello"))));
  EXPECT_EQ(factory->handler->last->sent, std::vector<std::string>{"hello"});
  EXPECT_EQ(res->Stream->Header()->at("h"), std::vector<std::string>{"1"});
  EXPECT_EQ(res->Stream->Trailer().at("t"), std::vector<std::string>{"2"});
  for (auto op : std::vector<std::function<void()>>{
           [&] { (void)res->Stream->SetHeader({}); }, [&] { (void)res->Stream->SendHeader({}); },
           [&] { res->Stream->SetTrailer({}); }}) {
    try {
      op();
      ADD_FAILURE() << "server-only operation allowed";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "this method should only be used in server side stream!");
    }
  }
  // The stream failed; its trace still ends with no error, at Close.
  EXPECT_EQ(res->Stream->RecvMsg(std::any()).Text(), "stream reset");
  EXPECT_TRUE(tracer->finishes.empty());
  EXPECT_FALSE(res->Stream->Close());
  EXPECT_TRUE(factory->handler->last->closed);
  ASSERT_EQ(tracer->finishes.size(), 1u);
  EXPECT_FALSE(tracer->finishes[0]) << tracer->finishes[0].Text();

  ASSERT_FALSE((*cli)->Close());
  try {
    (void)sc->Stream(convoy::Background(), "Chat", std::any(), std::any(res));
    ADD_FAILURE() << "stream on a closed client";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "client is already closed");
  }
  // A stream's context keeps its client; the fake handler lets go of it.
  factory->handler->last.reset();
}

TEST(ClientStream, TransportsThatCannotStreamAndDiscoveryFailures) {
  auto cli = NewClient(svc(), {WithDestService("dest"), WithHostPorts({"127.0.0.1:7001"}),
                               WithConnPool(std::make_shared<nullPool>())});
  ASSERT_TRUE(cli);
  auto res = std::make_shared<streaming::Result>();
  convoy::Error err = dynamic_cast<StreamClient&>(**cli).Stream(convoy::Background(), "Chat", std::any(), std::any(res));
  EXPECT_EQ(err.Text(), "remote or network error: transport does not support streaming");
  EXPECT_FALSE(res->Stream);
  // No resolver and no host: discovery fails before any stream.
  auto bare = NewClient(svc(), {WithDestService("dest")});
  ASSERT_TRUE(bare);
  err = dynamic_cast<StreamClient&>(**bare).Stream(convoy::Background(), "Chat", std::any(), std::any(res));
  EXPECT_TRUE(rpcerrors::Is(err, rpcerrors::ErrServiceDiscoveryError)) << err.Text();
}

}  // namespace
}  // namespace brisk::client
