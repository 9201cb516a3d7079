#include <gtest/gtest.h>

#include "lib/rpc/pkg/stats/event.h"
#include "lib/rpc/pkg/stats/metrics.h"

namespace brisk::stats {
namespace {

struct Emitted {
  std::string kind, name;
  int64_t value;
  MetricTags tags;
};

class RecordingEmitter : public Emitter {
 public:
  convoy::Error EmitCounter(const std::string& name, int64_t value, const MetricTags& tags) override {
    out.push_back({"counter", name, value, tags});
    return failWith;
  }
  convoy::Error EmitServiceCounter(std::string_view fmt, int64_t value, const MetricTags& tags) override {
    out.push_back({"service", std::string(fmt), value, tags});
    return {};
  }
  std::vector<Emitted> out;
  convoy::Error failWith;
};

TEST(ProfileProcessor, SamplesToCounters) {
  RecordingEmitter em;
  auto process = NewProfileProcessor(em);
  EXPECT_FALSE(process({}));
  EXPECT_TRUE(em.out.empty());

  std::vector<ProfileSample> samples = {
      {"k1", {"a", "1", "type", "cpu", "chain", "x"}, 5},
      {"k2", {"b", "2", "dangling"}, 7},
  };
  ASSERT_FALSE(process(samples));
  MetricTags first = {{"a", "1"}, {"type", "cpu"}, {"cluster", Cluster()}};
  MetricTags second = {{"b", "2"}, {"type", "default"}, {"cluster", Cluster()}};
  ASSERT_EQ(em.out.size(), 3u);
  EXPECT_EQ(em.out[0].name, "service.thrift.x.chain.profiler");
  EXPECT_EQ(em.out[0].tags, first);
  EXPECT_EQ(em.out[0].value, 5);
  EXPECT_EQ(em.out[1].kind, "service");
  EXPECT_EQ(em.out[1].name, "service.thrift.%s.profiler");
  EXPECT_EQ(em.out[1].tags, first);
  EXPECT_EQ(em.out[2].tags, second);  // a new sample starts from an empty tag list

  em.out.clear();
  em.failWith = convoy::Error::New("down");
  EXPECT_EQ(process(samples).Text(), "down");
  EXPECT_EQ(em.out.size(), 1u);  // stops at the failing emit
}

TEST(Metrics, ServiceCounterNeedsServiceName) {
  struct Client : MetricsClient {
    std::vector<std::string> names;
    convoy::Error EmitCounter(const std::string& n, int64_t, const MetricTags&) override {
      names.push_back(n);
      return {};
    }
  };
  auto client = std::make_shared<Client>();
  SetMetricsClient(client);
  EXPECT_FALSE(EmitServiceCounter("svc.%s.count", 1, {}));
  EXPECT_TRUE(client->names.empty());
  SetServiceName("monitor");
  EXPECT_FALSE(InternalEmitter().EmitServiceCounter("svc.%s.count", 1, {}));
  EXPECT_FALSE(InternalEmitter().EmitCounter("plain", 1, {}));
  EXPECT_EQ(client->names, (std::vector<std::string>{"svc.monitor.count", "plain"}));
  SetServiceName("");
  SetMetricsClient(nullptr);
  EXPECT_FALSE(EmitCounter("nothing", 1, {}));
}

TEST(Events, Registry) {
  EXPECT_EQ(MaxEventNum(), 13);
  EXPECT_EQ(RPCStart.Index(), 5);
  EXPECT_EQ(RPCStart.Level(), Level::Base);
  EXPECT_EQ(WriteFinish.Index(), 12);
  EXPECT_EQ(WriteFinish.Level(), Level::Detailed);
  FinishInitialization();
  EXPECT_TRUE(RegistryClosed());
}

}  // namespace
}  // namespace brisk::stats
