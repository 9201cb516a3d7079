// The limiter against three fake quota nodes on 127.0.0.2-4 with a scripted
// resolver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "lib/qgate/conn/status.h"
#include "lib/qgate/limiter/errors.h"
#include "lib/qgate/limiter/limiter.h"
#include "lib/qgate/limiter/metrics.h"
#include "lib/qgate/limiter/recording_metrics.h"
#include "lib/storagecore/log/logger.h"
#include "tests/fakes/qgate/fake_qgate.h"

// The gRPC and Abseil system libraries are not built for the race detector;
// their internal synchronisation shows up as races. Only those are ignored.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libgrpc.so\nrace:libgrpc++.so\nrace:libgpr.so\nrace:libupb.so\nrace:libabsl_\n"
         "called_from_lib:libgrpc.so\ncalled_from_lib:libgpr.so\n";
}
#endif

namespace qgate::limiter {
namespace testing {
std::shared_ptr<Recorder> installRecorder() {
  auto r = std::make_shared<Recorder>();
  SetMetricsClient(storagecore::v3wrapper::WrapClientV3(std::make_shared<RecordingClient>(r)));
  return r;
}
}  // namespace testing

namespace {

using convoy::tests::FakeQgate;
using ::testing::HasSubstr;
constexpr int64_t kMs = 1000000;

struct LogCapture : storagecore::log::Writer {
  std::mutex mu;
  std::vector<std::string> lines;
  convoy::Error Write(std::string_view b) override {
    std::lock_guard lk(mu);
    lines.emplace_back(b);
    return {};
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu);
    return std::exchange(lines, {});
  }
};

class LimiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; i++) {
      fakes.push_back(std::make_unique<FakeQgate>(FakeQgate::Options{.host = "127.0.0." + std::to_string(i + 2)}));
      ASSERT_FALSE(fakes.back()->Start());
      addrs.push_back(fakes.back()->Address());
    }
    rec = testing::installRecorder();
    log = std::make_shared<LogCapture>();
    storagecore::log::Default().SetOutput(log);
  }
  void TearDown() override {
    storagecore::log::Default().SetOutput(storagecore::log::StderrWriter());
    SetMetricsClient(storagecore::v3wrapper::NewNoopClient());
  }

  qgate::Discover discover() {
    return [this](const std::string&) -> convoy::Result<std::vector<std::string>> {
      std::lock_guard lk(mu);
      return script;
    };
  }
  void setScript(std::vector<std::string> s) {
    std::lock_guard lk(mu);
    script = std::move(s);
  }
  std::shared_ptr<Limiter> make(std::vector<std::string> list) {
    setScript(std::move(list));
    auto l = NewQgate(discover(), "qgate", fakes[0]->Token(), settings);
    EXPECT_TRUE(l.has_value());
    return *l;
  }
  // Which fake saw acquisitions for `key`.
  std::set<int> nodesOf(const std::string& key) {
    std::set<int> s;
    for (int i = 0; i < 3; i++) {
      for (const auto& c : fakes[i]->Calls()) {
        if (c.method == "/pb.QgateV2/Acquire" && c.key == key) s.insert(i);
      }
    }
    return s;
  }

  std::vector<std::unique_ptr<FakeQgate>> fakes;
  std::vector<std::string> addrs;
  std::mutex mu;
  std::vector<std::string> script;
  Settings settings{.refreshPeriod = 3600 * int64_t{1000000000}, .closeDelay = 10 * kMs, .dialTimeout = 500 * kMs,
                    .defaultAcqTimeout = 2000 * kMs};
  std::shared_ptr<testing::Recorder> rec;
  std::shared_ptr<LogCapture> log;
};

TEST_F(LimiterTest, OneKeyReachesOneNodeAcrossLimiters) {
  auto a = make(addrs);
  std::vector<std::string> reversed(addrs.rbegin(), addrs.rend());
  auto b = make(reversed);
  ASSERT_EQ(a->clients()->size(), 3u);
  std::set<int> used;
  for (int i = 0; i < 30; i++) {
    const Acquirer acq{.Key = "task-" + std::to_string(i), .QuotaType = pb::QuotaType::PutRate};
    EXPECT_EQ(a->Acquire(convoy::Background(), acq, 100).first, 100);
    EXPECT_EQ(b->Acquire(convoy::Background(), acq, 100).first, 100);
    auto s = nodesOf(acq.Key);
    ASSERT_EQ(s.size(), 1u) << acq.Key;
    used.insert(*s.begin());
  }
  EXPECT_EQ(used.size(), 3u);
  a->Close();
  b->Close();
}

TEST_F(LimiterTest, EachRequestCarriesItsOwnKey) {
  auto l = make(addrs);
  const Acquirer a{.Key = "a/b/c", .QuotaType = pb::QuotaType::PutRate, .SubAction = "d"};
  const Acquirer x{.Key = "a/b/x", .QuotaType = pb::QuotaType::PutRate, .SubAction = "d"};
  // The fake has no quota for them: NoLimit with everything asked, so each
  // used-up grant is asked for again, each time with the caller's own key
  // and on that key's node.
  EXPECT_EQ(l->Acquire(convoy::Background(), a, 10).first, 10);
  EXPECT_EQ(l->Acquire(convoy::Background(), x, 10).first, 10);
  EXPECT_EQ(nodesOf("a/b/c").size(), 1u);
  EXPECT_EQ(nodesOf("a/b/x").size(), 1u);
  int calls = 0;
  for (auto& f : fakes) calls += static_cast<int>(f->Calls().size());
  EXPECT_EQ(calls, 2);
  l->Close();
}

TEST_F(LimiterTest, RefreshPasses) {
  auto l = make(addrs);
  auto before = l->clients();
  log->take();
  // Another order: nothing dialled, nothing logged.
  setScript({addrs[2], addrs[0], addrs[1]});
  l->refreshing();
  EXPECT_EQ(l->clients(), before);
  EXPECT_TRUE(log->take().empty());

  // One node that cannot be dialled: two installed, all dialled again next pass.
  fakes[2]->Stop();
  l->refreshing();  // same list: nothing
  EXPECT_EQ(l->clients(), before);
  std::vector<std::string> withDead = addrs;
  withDead.push_back("127.0.0.5:1");
  setScript(withDead);
  l->refreshing();
  auto two = l->clients();
  ASSERT_EQ(two->size(), 2u);
  auto lines = log->take();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("qgate server change: endpoints ["));
  EXPECT_THAT(lines.back(), HasSubstr("old len 3, new len 2"));
  l->refreshing();
  EXPECT_NE(l->clients(), two);  // dialled again
  EXPECT_EQ(l->clients()->size(), 2u);

  // Every dial failing keeps the old list.
  auto kept = l->clients();
  setScript({"127.0.0.5:1", "127.0.0.6:1"});
  log->take();
  l->refreshing();
  EXPECT_EQ(l->clients(), kept);
  lines = log->take();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("qgate refresh: not available Qgate server"));

  // No endpoints at all: the old list stays.
  setScript({});
  l->refreshing();
  EXPECT_EQ(l->clients(), kept);
  EXPECT_THAT(log->take().back(), HasSubstr("qgate refresh no endpoints"));
  l->Close();
}

TEST_F(LimiterTest, SlowNodeAndEmptyListFailOpen) {
  auto l = make({addrs[0]});
  l->WithAcqTimeout([] { return 30 * kMs; });
  fakes[0]->SetLatency(std::chrono::milliseconds(100));
  rec->take();
  const Acquirer acq{.Key = "slow", .QuotaType = pb::QuotaType::PutRate};
  EXPECT_EQ(l->Acquire(convoy::Background(), acq, 4096), std::make_pair(int64_t{4096}, int64_t{0}));
  bool sawError = false;
  for (const auto& line : rec->take()) {
    if (line.rfind("acquire.error reason=DeadlineExceeded", 0) == 0) sawError = true;
  }
  EXPECT_TRUE(sawError);
  l->Close();

  auto none = make({});
  ASSERT_TRUE(none->clients()->empty());
  rec->take();
  EXPECT_EQ(none->Acquire(convoy::Background(), acq, 7), std::make_pair(int64_t{7}, int64_t{0}));
  EXPECT_EQ(none->AcquireQPS(convoy::Background(), acq, 3), 3);
  EXPECT_FALSE(none->IsExceedLimit(convoy::Background(), acq));
  int unavailable = 0;
  for (const auto& line : rec->take()) unavailable += line == "acquire.error reason=unavailable counter:1";
  EXPECT_EQ(unavailable, 3);
  none->Close();
}

TEST_F(LimiterTest, CountAndReport) {
  auto l = make(addrs);
  struct Case {
    int64_t total, limit;
    bool exceed;
  };
  for (const Case& c : {Case{100, 0, false}, Case{11, 11, false}, Case{11, 10, true}, Case{5, 10, false}}) {
    for (auto& f : fakes) f->SetCountReply(c.total, c.limit);
    auto r = l->Count(convoy::Background(), CountAcquirer{.Key = "ck", .Node = "n1", .Count = 3, .Version = 7});
    if (c.exceed) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(convoy::Is(r.error(), ErrExceedCountLimit));
    } else {
      EXPECT_TRUE(r.has_value()) << c.total << "/" << c.limit;
    }
  }
  // Report: one call per node that has keys; failures joined by "; ".
  std::vector<CountAcquirer> batch;
  for (int i = 0; i < 30; i++) batch.push_back({.Key = "rk" + std::to_string(i), .Node = "n1", .Count = i});
  EXPECT_FALSE(l->Report(convoy::Background(), batch));
  int reports = 0;
  for (auto& f : fakes) {
    for (const auto& c : f->Calls()) reports += c.method == "/pb.QgateV2/Report";
  }
  EXPECT_EQ(reports, 3);
  fakes[0]->ForceStatus("", conn::kUnavailable, "down0");
  fakes[1]->ForceStatus("", conn::kInternal, "down1");
  auto err = l->Report(convoy::Background(), batch);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("down0"));
  EXPECT_THAT(err.Text(), HasSubstr("; "));
  EXPECT_THAT(err.Text(), HasSubstr("down1"));
  fakes[1]->ClearForcedStatus();
  auto one = l->Report(convoy::Background(), batch);
  ASSERT_TRUE(one);
  EXPECT_THAT(one.Text(), ::testing::Not(HasSubstr("; ")));
  l->Close();
}

TEST_F(LimiterTest, AsyncCallersWithCloseWhileRefillsRun) {
  auto l = make(addrs);
  l->WithAsync(5)->WithAcqTimeout([] { return 200 * kMs; });
  std::atomic<int64_t> granted{0};
  std::vector<std::jthread> callers;
  for (int t = 0; t < 32; t++) {
    callers.emplace_back([&, t] {
      const Acquirer acq{.Key = "async-" + std::to_string(t % 4), .QuotaType = pb::QuotaType::PutRate, .Async = true};
      for (int i = 0; i < 200; i++) granted += l->Acquire(convoy::Background(), acq, 512).first;
    });
  }
  // Close once the workers have run refills.
  while (granted.load() < 32 * 512) std::this_thread::yield();
  l->Close();
  callers.clear();
  EXPECT_GT(granted.load(), 0);
}

}  // namespace
}  // namespace qgate::limiter
