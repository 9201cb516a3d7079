// The quota administration client and the service stubs against the fake
// quota service (libprotobuf and gRPC's own generated server) on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/qgate/conn/conn.h"
#include "lib/qgate/conn/status.h"
#include "lib/qgate/pb/services.h"
#include "lib/qgate/quotas_client.h"
#include "lib/qgate/stubs.h"
#include "tests/fakes/qgate/fake_qgate.h"
#include "tests/harness/process.h"

namespace convoy::tests {
namespace {

namespace pb = qgate::pb;
namespace conn = qgate::conn;
namespace harness = convoy::tests::harness;
using namespace std::chrono_literals;

constexpr const char* kKey = "convoy/rate/task_7/write";

class QuotasClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(fake_.Start()); }

  std::unique_ptr<qgate::QuotasClient> dial(const std::string& token) {
    auto qc = qgate::NewQuotasClient(fake_.Address(), token);
    EXPECT_TRUE(qc.has_value()) << qc.error().Text();
    return qc ? std::move(*qc) : nullptr;
  }

  FakeQgate fake_;
};

pb::AddQuotaInput addInput(uint64_t quota) {
  pb::AddQuotaInput in;
  in.Key = kKey;
  in.Quota = quota;
  in.QuotaType = pb::QuotaType::PutRate;
  return in;
}
pb::GetQuotaInput getInput() {
  pb::GetQuotaInput in;
  in.Key = kKey;
  in.QuotaType = pb::QuotaType::PutRate;
  return in;
}

TEST_F(QuotasClientTest, AddGetDeleteRoundTrip) {
  auto qc = dial(fake_.Token());
  ASSERT_NE(qc, nullptr);
  EXPECT_EQ(qc->Addr, "");
  ASSERT_TRUE(qc->AddQuota(Background(), addInput(100 << 20)).has_value());
  EXPECT_EQ(fake_.QuotaOf(kKey, 4), std::optional<uint64_t>(100 << 20));
  auto got = qc->GetQuota(Background(), getInput());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Quota, uint64_t(100) << 20);

  pb::DeleteQuotaInput del;
  del.Key = kKey;
  del.QuotaType = pb::QuotaType::PutRate;
  ASSERT_TRUE(qc->DeleteQuota(Background(), del).has_value());
  EXPECT_EQ(fake_.QuotaOf(kKey, 4), std::nullopt);

  // NotFound keeps its code; the text names the node that answered.
  auto gone = qc->GetQuota(Background(), getInput());
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(conn::CodeOf(gone.error()), conn::kNotFound);
  std::string remote = " remote=127.0.0.1:" + std::to_string(fake_.Port());
  EXPECT_EQ(gone.error().Text(),
            "rpc error: code = NotFound desc = rpc error: code = NotFound desc = quota not found" + remote);

  // Every call carried the token, with the request's own values.
  auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "/pb.Quotas/AddQuota");
  EXPECT_EQ(calls[0].amount, uint64_t(100) << 20);
  EXPECT_EQ(calls[0].quotaType, 4);
  EXPECT_EQ(calls[2].method, "/pb.Quotas/DeleteQuota");
  for (const auto& c : calls) {
    EXPECT_TRUE(c.hasToken) << c.method;
    EXPECT_EQ(c.token, fake_.Token());
    EXPECT_EQ(c.key, kKey);
  }
}

TEST(QuotasClientToken, EmptyAndWrongTokens) {
  FakeQgate open({.host = "127.0.0.1", .port = 0, .token = ""});
  ASSERT_FALSE(open.Start());
  auto qc = qgate::NewQuotasClient(open.Address(), "");
  ASSERT_TRUE(qc.has_value());
  ASSERT_TRUE((*qc)->AddQuota(Background(), addInput(1)).has_value());
  ASSERT_EQ(open.Calls().size(), 1u);
  EXPECT_TRUE(open.Calls()[0].hasToken);  // the pair travels with an empty value
  EXPECT_EQ(open.Calls()[0].token, "");

  auto wrong = qgate::NewQuotasClient(open.Address(), "not-it");
  ASSERT_TRUE(wrong.has_value());
  auto r = (*wrong)->AddQuota(Background(), addInput(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(conn::CodeOf(r.error()), conn::kUnauthenticated);
}

TEST_F(QuotasClientTest, CancelledBeforeANodeIsPickedIsReturnedUnchanged) {
  auto qc = dial(fake_.Token());
  ASSERT_NE(qc, nullptr);
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  auto r = qc->GetQuota(ctx, getInput());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "rpc error: code = Canceled desc = context canceled");
  EXPECT_EQ(conn::CodeOf(r.error()), conn::kCanceled);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_TRUE(fake_.Calls().empty());
}

TEST_F(QuotasClientTest, DeadlineOfTheCallerBoundsTheCall) {
  auto qc = dial(fake_.Token());
  ASSERT_NE(qc, nullptr);
  fake_.SetLatency(500ms);
  auto [ctx, cancel] = WithTimeout(Background(), 50ms);
  auto r = qc->GetQuota(ctx, getInput());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(conn::CodeOf(r.error()), conn::kDeadlineExceeded);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
}

TEST_F(QuotasClientTest, CallerOptionsRunBeforeThePeerOption) {
  auto qc = dial(fake_.Token());
  ASSERT_NE(qc, nullptr);
  std::string seenPeer = "unset";
  std::vector<std::string> order;
  conn::CallOption mine{[&](conn::CallInfo& ci) {
                          order.push_back("before");
                          ci.metadata.emplace_back("x-caller", "1");
                        },
                        [&](const conn::CallInfo& ci) {
                          order.push_back("after");
                          seenPeer = ci.peer;
                        }};
  auto r = qc->AddQuota(Background(), addInput(5), std::span<const conn::CallOption>(&mine, 1));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(seenPeer, "127.0.0.1:" + std::to_string(fake_.Port()));
}

TEST_F(QuotasClientTest, BadRepliesFailWithTheirStatus) {
  auto qc = dial(fake_.Token());
  ASSERT_NE(qc, nullptr);
  ASSERT_TRUE(qc->AddQuota(Background(), addInput(5)).has_value());

  fake_.SetReplyMode(FakeQgate::ReplyMode::kMalformed);
  auto bad = qc->GetQuota(Background(), getInput());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(conn::CodeOf(bad.error()), conn::kInternal);
  EXPECT_NE(bad.error().Text().find(
                "grpc: failed to unmarshal the received message proto: wrong wireType = 2 for field Quota"),
            std::string::npos)
      << bad.error().Text();

  fake_.SetReplyMode(FakeQgate::ReplyMode::kUnknownFields);
  auto kept = qc->GetQuota(Background(), getInput());
  ASSERT_TRUE(kept.has_value()) << kept.error().Text();
  EXPECT_EQ(kept->Quota, 5u);
  EXPECT_EQ(kept->String(), "quota:5 99:1 100:\"hi\" ");

  fake_.SetReplyMode(FakeQgate::ReplyMode::kNormal);
  fake_.ForceStatus("/pb.Quotas/AddQuota", int(conn::kResourceExhausted), "too many");
  auto forced = qc->AddQuota(Background(), addInput(5));
  ASSERT_FALSE(forced.has_value());
  EXPECT_EQ(conn::CodeOf(forced.error()), conn::kResourceExhausted);
}

// A reply over 64 MiB is refused by the client; one just under passes.
TEST_F(QuotasClientTest, ReplyOver64MiBIsResourceExhausted) {
  auto qc = dial(fake_.Token());
  ASSERT_NE(qc, nullptr);
  ASSERT_TRUE(qc->AddQuota(Background(), addInput(5)).has_value());
  fake_.SetReplyMode(FakeQgate::ReplyMode::kOversized);
  auto big = qc->GetQuota(Background(), getInput());
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(conn::CodeOf(big.error()), conn::kResourceExhausted) << big.error().Text();
  fake_.SetReplyMode(FakeQgate::ReplyMode::kOversized, (64u << 20) - 64);
  auto fits = qc->GetQuota(Background(), getInput());
  ASSERT_TRUE(fits.has_value()) << fits.error().Text();
  EXPECT_EQ(fits->Quota, 5u);
}

TEST(QuotasClientDial, NothingListening) {
  // A port that was free a moment ago and has nothing behind it.
  FakeQgate gone;
  ASSERT_FALSE(gone.Start());
  std::string addr = gone.Address();
  gone.Stop();
  auto qc = qgate::NewQuotasClient(addr, "t", 300ms);
  ASSERT_FALSE(qc.has_value());
  EXPECT_EQ(qc.error(), ErrDeadlineExceeded);
}

TEST(QgateV2Stub, AcquireAgainstTheBucket) {
  FakeQgate fake;
  ASSERT_FALSE(fake.Start());
  conn::DialOptions o;
  o.creds = std::make_shared<qgate::auth::Creds>(fake.Token());
  auto cc = conn::ClientConn::Dial(Background(), fake.Address(), o);
  ASSERT_TRUE(cc.has_value()) << cc.error().Text();
  auto qg = pb::NewQgateV2Client(*cc);
  auto quotas = pb::NewQuotasClient(*cc);

  pb::AcquireRequest req;
  req.Key = kKey;
  req.Acquire = 1000;
  req.QuotaType = pb::QuotaType::PutRate;
  auto free = qg->Acquire(Background(), req);
  ASSERT_TRUE(free.has_value()) << free.error().Text();
  EXPECT_EQ(free->Status, pb::AcquireStatus::NoLimit);
  EXPECT_EQ(free->Acquired, 1000u);

  // A quota of 1500 tokens a second: the first 1000 are granted, then a part, then nothing.
  ASSERT_TRUE(quotas->AddQuota(Background(), addInput(1500)).has_value());
  fake.SetProp(-3);
  auto ok = qg->Acquire(Background(), req);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Status, pb::AcquireStatus::Ok);
  EXPECT_EQ(ok->Prop, -3);
  // More than the quota can ever hold: what is left is granted, then little or nothing.
  req.Acquire = 1 << 30;
  fake.ClearCalls();
  auto part = qg->Acquire(Background(), req);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->Status, pb::AcquireStatus::Insufficient);
  EXPECT_GE(part->Acquired, 500u);
  EXPECT_LT(part->Acquired, 1500u);
  auto later = qg->Acquire(Background(), req);
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(later->Status == pb::AcquireStatus::Insufficient || later->Status == pb::AcquireStatus::OutOfQuota);
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "/pb.QgateV2/Acquire");
  EXPECT_EQ(calls[0].amount, uint64_t(1) << 30);
  EXPECT_EQ(calls[0].quotaType, 4);

  pb::CountRequest count;
  count.Key = kKey;
  count.Count = 3;
  fake.SetCountReply(10, 8);
  auto c = qg->Count(Background(), count);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Count, 3);
  EXPECT_EQ(c->Total, 10);
  EXPECT_EQ(c->Limit, 8);

  // A method the fake does not serve fails with its status and no reply.
  auto state = qg->State(Background(), pb::StateRequest());
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(conn::CodeOf(state.error()), conn::kUnimplemented);
}

TEST(FakeQgateInstances, SeveralLoopbackAddresses) {
  std::vector<std::unique_ptr<FakeQgate>> fakes;
  for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    fakes.push_back(std::make_unique<FakeQgate>(FakeQgate::Options{.host = host, .port = 0, .token = "t"}));
    ASSERT_FALSE(fakes.back()->Start()) << host;
  }
  for (auto& f : fakes) {
    auto qc = qgate::NewQuotasClient(f->Address(), "t");
    ASSERT_TRUE(qc.has_value()) << f->Address();
    std::string peer;
    conn::CallOption opt = conn::Peer(&peer);
    auto r = (*qc)->GetQuota(Background(), getInput(), std::span<const conn::CallOption>(&opt, 1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(peer, f->Address());
    EXPECT_TRUE(r.error().Text().ends_with(" remote=" + f->Address())) << r.error().Text();
  }
}

// The fake as a program of its own, for tests that want another process.
TEST(FakeQgateProgram, ServesUntilItsInputCloses) {
  auto proc = harness::ChildProcess::Spawn({FAKE_QGATE_BIN, "--host", "127.0.0.1", "--port", "0", "--token", "p"},
                                           {.captureStdout = true, .stderrPath = "", .env = {}});
  ASSERT_TRUE(proc.has_value()) << proc.error().Text();
  auto line = (*proc)->ReadLine(10s);
  ASSERT_TRUE(line.has_value());
  ASSERT_TRUE(line->starts_with("listening 127.0.0.1:")) << *line;
  auto qc = qgate::NewQuotasClient(line->substr(std::string("listening ").size()), "p");
  ASSERT_TRUE(qc.has_value()) << qc.error().Text();
  ASSERT_TRUE((*qc)->AddQuota(Background(), addInput(9)).has_value());
  auto got = (*qc)->GetQuota(Background(), getInput());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Quota, 9u);
}

}  // namespace
}  // namespace convoy::tests
