// The retryers and the container driven by made-up attempts; the real
// client and servers are in tests/thrift_interop.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/basekit/metainfo.h"
#include "lib/rpc/ext/berrors/berrors.h"
#include "lib/rpc/pkg/circuitbreak/cbsuite.h"
#include "lib/rpc/pkg/remoteinfo/remote_info.h"
#include "lib/rpc/pkg/retry/container.h"
#include "lib/rpc/pkg/retry/retryers.h"
#include "lib/rpc/pkg/retry/stop.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::retry {
namespace {

namespace re = brisk::rpcerrors;
using namespace std::chrono_literals;

const rpcinfo::EndpointBasicInfo kCallee{"svc", "", rpcinfo::Tags{}};

std::shared_ptr<rpcinfo::RPCInfo> newRI(const std::string& method = "M", const std::string& addr = "") {
  auto to = remoteinfo::NewRemoteInfo(&kCallee, method);
  if (!addr.empty()) to->SetInstance(discovery::NewInstance("tcp", addr, 10));
  return rpcinfo::NewRPCInfo(rpcinfo::NewEndpointInfo("cli", "", std::nullopt, rpcinfo::Tags{}), to->ImmutableView(),
                             nullptr, nullptr, nullptr);
}

convoy::Error timeoutErr() { return re::WithCause(re::ErrRpcTimeout, convoy::Error::New("slow")); }

Policy failure(int64_t retries, std::function<void(FailurePolicy&)> more = nullptr) {
  auto fp = std::make_shared<FailurePolicy>();
  fp->WithMaxRetryTimes(retries).WithRetryBreaker(0.3);
  if (more) more(*fp);
  return Policy{true, FailureType, fp, nullptr};
}

Policy backup(uint32_t delayMS, int64_t retries) {
  auto bp = std::make_shared<BackupPolicy>();
  bp->RetryDelayMS = delayMS;
  bp->WithMaxRetryTimes(retries).WithRetryBreaker(0.3);
  return Policy{true, BackupType, nullptr, bp};
}

// Attempts answer from a script, one entry per attempt (the last repeats).
struct Script {
  explicit Script(std::vector<convoy::Error> e) : errs(std::move(e)) {}
  std::vector<convoy::Error> errs;
  std::atomic<int> calls{0};
  std::vector<std::shared_ptr<rpcinfo::RPCInfo>> ris;
  RPCCallFunc fn(const std::shared_ptr<rpcinfo::RPCInfo>& first) {
    return [this, first](const convoy::Context&, Retryer*) -> std::tuple<std::shared_ptr<rpcinfo::RPCInfo>, std::any,
                                                                          convoy::Error> {
      int n = calls.fetch_add(1);
      auto ri = n == 0 ? first : newRI();
      ris.push_back(ri);
      return {ri, std::any(n), errs[std::min<size_t>(n, errs.size() - 1)]};
    };
  }
};

std::shared_ptr<CBContainer> cbContainer() {
  auto suite = circuitbreak::NewCBSuite(nullptr);
  auto c = std::make_shared<CBContainer>();
  c->cbCtl = suite->ServiceControl();
  c->cbPanel = suite->ServicePanel();
  c->cbStat = true;
  return c;
}


class FailureRetryer : public ::testing::Test {
 protected:
  void SetUp() override { ext::berrors::Install(); }
  std::shared_ptr<Retryer> make(const Policy& p, std::shared_ptr<CBContainer> cbC = nullptr) {
    auto r = NewRetryer(p, nullptr, cbC ? cbC : cbContainer());
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : nullptr;
  }
};

TEST_F(FailureRetryer, TimeoutsAreRetriedUpToTheCountAndEndInRetryError) {
  auto r = make(failure(2));
  auto first = newRI("M", "10.0.0.1:80");
  Script s({timeoutErr(), timeoutErr(), timeoutErr()});
  auto [recycle, err] = r->Do(convoy::Background(), s.fn(first), first, {});
  EXPECT_FALSE(recycle);
  EXPECT_EQ(s.calls.load(), 3);
  EXPECT_TRUE(re::Is(err, re::ErrRetryError));
  EXPECT_EQ(err.Text(), "retry error: rpc timeout: slow");
  auto to = first->To();
  EXPECT_EQ(to->Tag("retry").first, "2");
  std::string costs = to->Tag("last_cost").first;
  EXPECT_EQ(std::count(costs.begin(), costs.end(), ','), 2) << costs;
}

TEST_F(FailureRetryer, WhatEndsTheLoop) {
  auto first = newRI();
  // A connection error without a hook: one attempt, unchanged, no tags.
  convoy::Error conn = re::WithCause(re::ErrGetConnectionError, convoy::Error::New("refused"));
  Script once({conn});
  auto [rec, err] = make(failure(2))->Do(convoy::Background(), once.fn(first), first, {});
  EXPECT_EQ(once.calls.load(), 1);
  EXPECT_EQ(err, conn);
  EXPECT_FALSE(first->To()->Tag("retry").second);
  // Not retried for timeouts.
  auto hooks = std::make_shared<ShouldResultRetry>();
  hooks->NotRetryForTimeout = true;
  Script slow({timeoutErr()});
  (void)make(failure(2, [&](FailurePolicy& f) { f.WithSpecifiedResultRetry(hooks); }))
      ->Do(convoy::Background(), slow.fn(first), first, {});
  EXPECT_EQ(slow.calls.load(), 1);
  // A response hook that always asks again: every attempt, then no error.
  auto again = std::make_shared<ShouldResultRetry>();
  again->RespRetry = [](const std::any&, const std::shared_ptr<rpcinfo::RPCInfo>&) { return true; };
  Script ok({convoy::Error()});
  auto [rec2, err2] = make(failure(3, [&](FailurePolicy& f) { f.WithSpecifiedResultRetry(again); }))
                          ->Do(convoy::Background(), ok.fn(first), first, {});
  EXPECT_EQ(ok.calls.load(), 4);
  EXPECT_FALSE(rec2);
  EXPECT_FALSE(err2);
  // Success at once: recyclable, no tags.
  auto fresh = newRI();
  Script one({convoy::Error()});
  auto [rec3, err3] = make(failure(2))->Do(convoy::Background(), one.fn(fresh), fresh, {});
  EXPECT_TRUE(rec3);
  EXPECT_FALSE(err3);
  EXPECT_FALSE(fresh->To()->Tag("last_cost").second);
}

TEST_F(FailureRetryer, DurationLimitStopsBeforeTheSecondAttempt) {
  auto first = newRI("M", "10.0.0.1:80");
  Script s({timeoutErr()});
  auto r = make(failure(2, [](FailurePolicy& f) { f.WithMaxDurationMS(1); }));
  auto fn = s.fn(first);
  auto slow = [&](const convoy::Context& c, Retryer* rt) {
    auto res = fn(c, rt);
    std::this_thread::sleep_for(2ms);  // the attempt's own duration, not a wait for anything
    return res;
  };
  auto [rec, err] = r->Do(rpcinfo::NewCtxWithRPCInfo(convoy::Background(), first), slow, first, {});
  EXPECT_EQ(s.calls.load(), 1);
  EXPECT_EQ(err.Text(), "retry error: retry[0] failed, exceed max duration, to=svc, method=M, remote=10.0.0.1:80");
}

TEST_F(FailureRetryer, RetryBreakerRefusesTheNextAttempt) {
  auto cbC = cbContainer();
  auto ctx = rpcinfo::NewCtxWithRPCInfo(convoy::Background(), newRI());
  std::string key = cbC->cbCtl.GetKey(ctx, {}).first;
  for (int i = 0; i < 9; ++i) cbC->cbPanel->Fail(key);
  auto r = make(failure(2), cbC);
  // Nine failures out of nine: not enough samples.
  EXPECT_TRUE(r->ShouldRetry(ctx, {}, 1, {}, key).second);
  cbC->cbPanel->Succeed(key);  // ten samples, rate 0.9
  auto [msg, ok] = r->ShouldRetry(ctx, {}, 1, {}, key);
  EXPECT_FALSE(ok);
  EXPECT_EQ(msg, "retry circuit break, errRate=0.900, sample=10");
  Script s({timeoutErr()});
  auto first = newRI();
  auto [rec, err] = r->Do(ctx, s.fn(first), first, {});
  EXPECT_EQ(s.calls.load(), 1);
  EXPECT_EQ(err.Text(), "rpc timeout[retried 0, retry circuit break, errRate=0.909, sample=11]: slow");
  // Without a panel the breaker never stops.
  CBContainer none;
  EXPECT_FALSE(circuitBreakerStop(ctx, StopPolicy{}, &none, {}, key).first);
}

TEST_F(FailureRetryer, UpdatesRefusalsAndDump) {
  auto r = make(failure(1));
  auto six = failure(1);
  six.FailurePolicy->StopPolicy.MaxRetryTimes = 6;
  EXPECT_EQ(r->UpdatePolicy(six).Text(), "invalid failure MaxRetryTimes[6]");
  EXPECT_EQ(r->UpdatePolicy(Policy{true, FailureType, nullptr, nullptr}).Text(),
            "FailurePolicy is nil or retry type not match, cannot do update in failureRetryer");
  EXPECT_EQ(NewRetryer(six, nullptr, cbContainer()).error().Text(),
            "newfailureRetryer failed, err=invalid failure MaxRetryTimes[6]");
  // An unknown backoff is accepted; the strategy stays and the dump tells.
  auto odd = failure(1);
  odd.FailurePolicy->BackOffPolicy = std::make_shared<BackOffPolicy>(BackOffPolicy{"exponential", {}});
  EXPECT_FALSE(r->UpdatePolicy(odd));
  EXPECT_EQ(std::dynamic_pointer_cast<failureRetryer>(r)->backOff()->String(), "NoneBackOff");
  auto d = r->Dump();
  EXPECT_EQ(std::any_cast<std::string>(d.at("errMsg")),
            "failureRetryer update BackOffPolicy failed, err=invalid backoffType=exponential");
  EXPECT_TRUE(std::any_cast<bool>(d.at("enable")));
  // An invalid rate becomes 0.1 in the given policy.
  auto rate = failure(1);
  rate.FailurePolicy->StopPolicy.CBPolicy.ErrorRate = 0.9;
  EXPECT_FALSE(r->UpdatePolicy(rate));
  EXPECT_EQ(rate.FailurePolicy->StopPolicy.CBPolicy.ErrorRate, 0.1);
  // Disabling: no retries at all.
  EXPECT_FALSE(r->UpdatePolicy(Policy{}));
  EXPECT_FALSE(r->AllowRetry(convoy::Background()).second);
}

TEST(RetryStops, ChainAndDeadline) {
  StopPolicy p;
  auto up = basekit::metainfo::WithPersistentValue(convoy::Background(), TransitKey, "7");
  EXPECT_EQ(chainStop(up, p), std::make_pair(true, std::string("chain stop retry")));
  EXPECT_FALSE(chainStop(convoy::Background(), p).first);
  p.DisableChainStop = true;
  EXPECT_FALSE(chainStop(up, p).first);
  p.DDLStop = true;
  RegisterDDLStop(nullptr);
  EXPECT_FALSE(ddlStop(convoy::Background(), p).first) << "no function registered: a warning only";
  RegisterDDLStop([](const convoy::Context&, const StopPolicy&) { return std::make_pair(true, std::string("ddl")); });
  EXPECT_EQ(ddlStop(convoy::Background(), p).second, "ddl");
  p.DDLStop = false;
  EXPECT_FALSE(ddlStop(convoy::Background(), p).first);
  RegisterDDLStop(nullptr);
}

TEST(RetryRecords, ErrorsTagsAndInstances) {
  auto ri = newRI("M", "10.0.0.1:80");
  auto [ctx, cancel] = convoy::WithCancel(rpcinfo::NewCtxWithRPCInfo(convoy::Background(), ri));
  cancel();
  EXPECT_EQ(makeRetryErr(ctx, "exceed max duration", 3).Text(),
            "retry error: retry[2] failed, exceed max duration, to=svc, method=M, remote=10.0.0.1:80, "
            "context canceled by business.");
  EXPECT_EQ(appendErrMsg(timeoutErr(), "chain stop retry").Text(), "rpc timeout[chain stop retry]: slow");
  convoy::Error plain = convoy::Error::New("x");
  EXPECT_EQ(appendErrMsg(plain, "m"), plain);
  EXPECT_EQ(appendErrMsg(convoy::Wrap(timeoutErr(), "outer"), "m").Text(), "outer: rpc timeout: slow");
  std::string text = panicToErr(convoy::Background(), "boom", nullptr).Text();
  EXPECT_EQ(text.rfind("BRISK: panic in retry, to_service=unknown to_method=unknown error=boom\nstack=", 0), 0u);

  auto first = newRI();
  recordRetryInfo(first, nullptr, 1, "5");
  EXPECT_FALSE(first->To()->Tag("retry").second);
  auto last = newRI("M", "10.0.0.2:80");
  recordRetryInfo(first, last, 3, "1,2,3");
  EXPECT_EQ(first->To()->Tag("retry").first, "2");
  EXPECT_EQ(first->To()->Tag("last_cost").first, "1,2,3");
  EXPECT_EQ(first->To()->Address()->String(), "10.0.0.2:80");

  // Instance hand-over between attempts.
  auto prev = newRI("M", "10.0.0.3:80");
  auto same = newRI();
  handleRetryInstance(true, prev, same);
  EXPECT_EQ(same->To()->Address()->String(), "10.0.0.3:80");
  auto other = newRI();
  handleRetryInstance(false, prev, other);
  EXPECT_EQ(other->To()->Tag("prev_inst").first, "10.0.0.3:80");
  EXPECT_FALSE(other->To()->Address());
  auto noInst = newRI();
  handleRetryInstance(true, newRI(), noInst);
  EXPECT_FALSE(noInst->To()->Address());
  EXPECT_FALSE(noInst->To()->Tag("prev_inst").second);
}

// An attempt that blocks until released; attempts count themselves.
class Held {
 public:
  void release() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(BackupRetryer, TheBackupAnswersWhileTheFirstAttemptHangs) {
  auto r = NewRetryer(backup(5, 1), nullptr, cbContainer());
  ASSERT_TRUE(r);
  auto held = std::make_shared<Held>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto loserDone = std::make_shared<Held>();
  auto first = newRI();
  RPCCallFunc fn = [held, calls, loserDone, first](const convoy::Context&, Retryer*)
      -> std::tuple<std::shared_ptr<rpcinfo::RPCInfo>, std::any, convoy::Error> {
    if (calls->fetch_add(1) == 0) {
      held->wait();
      std::tuple<std::shared_ptr<rpcinfo::RPCInfo>, std::any, convoy::Error> lost{first, {}, re::ErrRpcCallFinished};
      loserDone->release();
      return lost;
    }
    return {newRI("M", "10.0.0.5:80"), {}, {}};
  };
  auto [rec, err] = (*r)->Do(convoy::Background(), fn, first, {});
  EXPECT_FALSE(rec) << "attempts may still hold their call information";
  EXPECT_FALSE(err);
  EXPECT_EQ(first->To()->Tag("retry").first, "1");
  EXPECT_EQ(first->To()->Address()->String(), "10.0.0.5:80");
  std::string costs = first->To()->Tag("last_cost").first;
  EXPECT_EQ(costs.rfind("2-", 0), 0u) << costs;
  held->release();
  loserDone->wait();
}

TEST(BackupRetryer, EveryAttemptFinishedEndsWithThatError) {
  auto r = NewRetryer(backup(1, 2), nullptr, cbContainer());
  ASSERT_TRUE(r);
  auto calls = std::make_shared<std::atomic<int>>(0);
  RPCCallFunc fn = [calls](const convoy::Context&, Retryer*)
      -> std::tuple<std::shared_ptr<rpcinfo::RPCInfo>, std::any, convoy::Error> {
    calls->fetch_add(1);
    return {nullptr, {}, re::ErrRpcCallFinished};
  };
  auto [rec, err] = (*r)->Do(convoy::Background(), fn, newRI(), {});
  EXPECT_EQ(err, re::ErrRpcCallFinished);
  EXPECT_EQ(calls->load(), 3);
}

TEST(BackupRetryer, PolicyChecks) {
  auto cbC = cbContainer();
  EXPECT_EQ(NewRetryer(backup(0, 1), nullptr, cbC).error().Text(),
            "newBackupRetryer failed, err=invalid backup request delay duration or retryTimes");
  auto three = backup(5, 1);
  three.BackupPolicy->StopPolicy.MaxRetryTimes = 3;
  EXPECT_FALSE(NewRetryer(three, nullptr, cbC));
  auto r = *NewRetryer(backup(5, 0), nullptr, cbC);
  EXPECT_FALSE(r->AllowRetry(convoy::Background()).second) << "retry count 0";
  EXPECT_EQ(r->UpdatePolicy(Policy{true, BackupType, nullptr, nullptr}).Text(),
            "BackupPolicy is nil or retry type not match, cannot do update in backupRetryer");
  auto d = r->Dump();
  EXPECT_TRUE(std::any_cast<bool>(d.at("enable")));
  EXPECT_NE(std::any_cast<std::shared_ptr<BackupPolicy>>(d.at("backupRequest")), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(d.at("errMsg")),
            "BackupPolicy is nil or retry type not match, cannot do update in backupRetryer");
  auto up = basekit::metainfo::WithPersistentValue(convoy::Background(), TransitKey, "1");
  auto ok = *NewRetryer(backup(5, 1), nullptr, cbC);
  EXPECT_EQ(ok->AllowRetry(up), std::make_pair(std::string("chain stop retry"), false));
  // Only timeouts take the message.
  EXPECT_EQ(ok->AppendErrMsgIfNeeded(timeoutErr(), nullptr, "m").Text(), "rpc timeout[m]: slow");
  convoy::Error conn = re::WithCause(re::ErrGetConnectionError, convoy::Error::New("refused"));
  EXPECT_EQ(ok->AppendErrMsgIfNeeded(conn, nullptr, "m"), conn);
}

TEST(RetryContainer, ChoosesTheRetryerOfACall) {
  auto rc = NewRetryContainer();
  std::map<std::string, Policy> policies{{"M", failure(2)}, {"*", failure(1)}};
  ASSERT_FALSE(rc->Init(&policies, nullptr));
  auto ri = newRI("M");
  Script m({timeoutErr()});
  auto [rec, err] = rc->WithRetryIfNeeded(convoy::Background(), nullptr, m.fn(ri), ri, {});
  EXPECT_EQ(m.calls.load(), 3) << "the method's own retryer";
  auto other = newRI("Other");
  Script o({timeoutErr()});
  (void)rc->WithRetryIfNeeded(convoy::Background(), nullptr, o.fn(other), other, {});
  EXPECT_EQ(o.calls.load(), 2) << "the wildcard retryer";
  // A disabled call-option policy is ignored; a refused one runs the call once.
  Policy off = failure(0);
  off.Enable = false;
  Script d({timeoutErr()});
  (void)rc->WithRetryIfNeeded(convoy::Background(), &off, d.fn(ri), ri, {});
  EXPECT_EQ(d.calls.load(), 3);
  Policy six = failure(1);
  six.FailurePolicy->StopPolicy.MaxRetryTimes = 6;
  Script refused({timeoutErr()});
  auto [rec2, err2] = rc->WithRetryIfNeeded(convoy::Background(), &six, refused.fn(ri), ri, {});
  EXPECT_EQ(refused.calls.load(), 1);
  EXPECT_TRUE(re::Is(err2, re::ErrRpcTimeout));

  // Without any retryer: once, unchanged; a success may be recycled.
  auto bare = NewRetryContainer();
  Script plain({convoy::Error::New("boom")});
  auto [rec3, err3] = bare->WithRetryIfNeeded(convoy::Background(), nullptr, plain.fn(ri), ri, {});
  EXPECT_FALSE(rec3);
  EXPECT_EQ(err3.Text(), "boom");
  Script fine({convoy::Error()});
  EXPECT_TRUE(bare->WithRetryIfNeeded(convoy::Background(), nullptr, fine.fn(ri), ri, {}).first);

  // A chain stop runs the call once and tells why on a retryable error.
  auto up = basekit::metainfo::WithPersistentValue(convoy::Background(), TransitKey, "1");
  Script chained({timeoutErr()});
  auto [rec4, err4] = rc->WithRetryIfNeeded(up, nullptr, chained.fn(ri), ri, {});
  EXPECT_EQ(chained.calls.load(), 1);
  EXPECT_EQ(err4.Text(), "rpc timeout[chain stop retry]: slow");
}

TEST(RetryContainer, TheResponseCellEndsAtTwo) {
  auto rc = NewRetryContainer();
  std::map<std::string, Policy> policies{{"M", failure(1)}};
  ASSERT_FALSE(rc->Init(&policies, nullptr));
  std::shared_ptr<std::atomic<int32_t>> seen;
  RPCCallFunc fn = [&](const convoy::Context& ctx, Retryer*)
      -> std::tuple<std::shared_ptr<rpcinfo::RPCInfo>, std::any, convoy::Error> {
    seen = respCell(ctx);
    if (seen) seen->store(kOpDoing);  // as the codec does when it takes the reply
    return {nullptr, {}, {}};
  };
  auto ri = newRI("M");
  (void)rc->WithRetryIfNeeded(convoy::Background(), nullptr, fn, ri, {});
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->load(), kOpDone);
}

TEST(RetryContainer, ConfigurationChanges) {
  // Code policies win: changes are ignored but clear the message.
  auto coded = NewRetryContainer();
  std::map<std::string, Policy> policies{{"M", failure(2)}};
  ASSERT_FALSE(coded->Init(&policies, nullptr));
  EXPECT_NE(std::any_cast<std::string>(coded->Dump().at("msg")).find("new retryer[M-Failure] at "), std::string::npos);
  coded->NotifyPolicyChange("M", backup(5, 1));
  auto d = coded->Dump();
  EXPECT_TRUE(std::any_cast<bool>(d.at("has_code_cfg")));
  EXPECT_EQ(d.count("msg"), 0u);
  coded->DeletePolicy("M");
  EXPECT_EQ(coded->Dump().count("M"), 1u);

  // Only disabled policies: nothing built, configuration still applies.
  auto rc = NewRetryContainer();
  Policy off = failure(1);
  off.Enable = false;
  std::map<std::string, Policy> disabled{{"M", off}};
  ASSERT_FALSE(rc->InitWithPolicies(&disabled));
  EXPECT_FALSE(std::any_cast<bool>(rc->Dump().at("has_code_cfg")));
  EXPECT_EQ(rc->Dump().count("M"), 0u);

  rc->NotifyPolicyChange("M", failure(1));
  EXPECT_NE(std::any_cast<std::string>(rc->Dump().at("msg")).find("new retryer[M-Failure] at "), std::string::npos);
  auto before = std::any_cast<DumpMap>(rc->Dump().at("M"));
  rc->NotifyPolicyChange("M", failure(3));
  EXPECT_NE(std::any_cast<std::string>(rc->Dump().at("msg")).find("update retryer[M-Failure] at "), std::string::npos);
  auto updated = std::any_cast<DumpMap>(rc->Dump().at("M"));
  EXPECT_EQ(std::any_cast<std::shared_ptr<FailurePolicy>>(updated.at("failure_retry"))->StopPolicy.MaxRetryTimes, 3);
  rc->NotifyPolicyChange("M", backup(5, 1));
  EXPECT_NE(std::any_cast<std::string>(rc->Dump().at("msg")).find("new retryer[M-Backup] at "), std::string::npos);
  EXPECT_EQ(std::any_cast<DumpMap>(rc->Dump().at("M")).count("backupRequest"), 1u);
  // A refused policy leaves the method without a retryer and says why.
  rc->NotifyPolicyChange("M", backup(0, 1));
  EXPECT_EQ(rc->Dump().count("M"), 1u) << "same type: updated in place, refusal kept by the retryer";
  rc->NotifyPolicyChange("M", Policy{true, FailureType, nullptr, nullptr});
  EXPECT_EQ(rc->Dump().count("M"), 0u);
  EXPECT_NE(std::any_cast<std::string>(rc->Dump().at("msg")).find("new retryer[M-Failure] failed, err="),
            std::string::npos);
  rc->NotifyPolicyChange("N", failure(1));
  rc->DeletePolicy("N");
  EXPECT_EQ(rc->Dump().count("N"), 0u);
  EXPECT_EQ(std::any_cast<std::string>(rc->Dump().at("msg")).rfind("delete retryer[N] at ", 0), 0u);

  // A refused code policy fails Init.
  auto bad = NewRetryContainer();
  std::map<std::string, Policy> refused{{"M", backup(0, 1)}};
  EXPECT_EQ(bad->Init(&refused, nullptr).Text(),
            "NewRetryer in Init failed, err=newBackupRetryer failed, err=invalid backup request delay duration or "
            "retryTimes");
}

TEST(RetryContainer, ContainerHooksFillPoliciesWithoutTheirOwn) {
  auto rc = NewRetryContainer();
  auto mine = std::make_shared<ShouldResultRetry>();
  auto hooks = std::make_shared<ShouldResultRetry>();
  hooks->ErrorRetry = [](const convoy::Error&, const std::shared_ptr<rpcinfo::RPCInfo>&) { return true; };
  Policy own = failure(1, [&](FailurePolicy& f) { f.WithSpecifiedResultRetry(mine); });
  std::map<std::string, Policy> policies{{"A", failure(1)}, {"B", own}};
  ASSERT_FALSE(rc->Init(&policies, hooks));
  EXPECT_EQ(policies.at("A").FailurePolicy->ShouldResultRetry, hooks);
  EXPECT_EQ(policies.at("B").FailurePolicy->ShouldResultRetry, mine);
  auto ri = newRI("A");
  Script s({convoy::Error::New("boom")});
  (void)rc->WithRetryIfNeeded(convoy::Background(), nullptr, s.fn(ri), ri, {});
  EXPECT_EQ(s.calls.load(), 2);
}

}  // namespace
}  // namespace brisk::retry

namespace brisk::retry {
namespace {

TEST(RetryContainer, ItsBreakerWindowKeepsMovingAfterTheSuiteIsGone) {
  auto rc = NewRetryContainer();
  // The suite that made the panel is gone; the panel still ticks.
  EXPECT_TRUE(basekit::circuitbreak::detail::tickerRunning(convoy::RealClock(), std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace brisk::retry
