#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "lib/platform/format.h"
#include "lib/rpc/pkg/retry/retryers.h"
#include "lib/rpc/pkg/retry/stop.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/utils/task_starter.h"

namespace brisk::retry {

namespace re = brisk::rpcerrors;

namespace {

constexpr int64_t kMaxBackupRetryTimes = 2;
constexpr double kDefaultRetryCBRate = 0.1;

struct resultWrapper {
  std::shared_ptr<rpcinfo::RPCInfo> ri;
  convoy::Error err;
};

// The state of one Do, shared with its attempts, which may outlive it.
struct backupCall {
  std::atomic<int32_t> callTimes{0};
  std::atomic<int32_t> abort{0};
  std::mutex costMu;
  std::string costs;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<resultWrapper> results;

  void report(resultWrapper r) {
    {
      std::lock_guard lk(mu);
      results.push_back(std::move(r));
    }
    cv.notify_one();
  }
};

void recordCost(int32_t n, std::chrono::steady_clock::time_point start, backupCall& st, const convoy::Error& err) {
  if (st.abort.load() == 1) return;
  std::lock_guard lk(st.costMu);
  if (!st.costs.empty()) st.costs += ",";
  st.costs += convoy::Sprintf("%d-%d", n, microsSince(start));
  if (re::Is(err, re::ErrRpcCallFinished)) st.costs += "(ignore)";
}

}  // namespace

convoy::Result<std::shared_ptr<Retryer>> newBackupRetryer(const Policy& p, std::shared_ptr<CBContainer> cbC) {
  auto r = std::make_shared<backupRetryer>(std::move(cbC));
  if (convoy::Error e = r->UpdatePolicy(p)) return convoy::Unexpected(convoy::Errorf("newBackupRetryer failed, err=%w", e));
  return std::shared_ptr<Retryer>(std::move(r));
}

backupRetryer::backupRetryer(std::shared_ptr<CBContainer> cbC) : cbContainer_(std::move(cbC)) {}

convoy::Error backupRetryer::UpdatePolicy(const Policy& p) {
  if (!p.Enable) {
    std::unique_lock lk(mu_);
    enable_ = false;
    return {};
  }
  convoy::Error refused;
  if (!p.BackupPolicy || p.Type != BackupType) {
    refused = convoy::Error::New("BackupPolicy is nil or retry type not match, cannot do update in backupRetryer");
  } else if (int64_t n = p.BackupPolicy->StopPolicy.MaxRetryTimes;
             p.BackupPolicy->RetryDelayMS == 0 || n < 0 || n > kMaxBackupRetryTimes) {
    refused = convoy::Error::New("invalid backup request delay duration or retryTimes");
  } else if (convoy::Error e = checkCBErrorRate(p.BackupPolicy->StopPolicy.CBPolicy)) {
    p.BackupPolicy->StopPolicy.CBPolicy.ErrorRate = kDefaultRetryCBRate;
    rpclog::Warnf("backupRetryer %s, use default %0.2f", e.Text(), kDefaultRetryCBRate);
  }
  std::unique_lock lk(mu_);
  enable_ = true;
  if (refused) {
    errMsg_ = refused.Text();
    return refused;
  }
  policy_ = p.BackupPolicy;
  retryDelay_ = std::chrono::milliseconds(policy_->RetryDelayMS);
  return {};
}

std::pair<std::string, bool> backupRetryer::AllowRetry(const convoy::Context& ctx) {
  std::shared_lock lk(mu_);
  if (!enable_ || !policy_ || policy_->StopPolicy.MaxRetryTimes == 0) return {"", false};
  if (auto [stop, msg] = chainStop(ctx, policy_->StopPolicy); stop) return {msg, false};
  return {"", true};
}

std::pair<std::string, bool> backupRetryer::ShouldRetry(const convoy::Context& ctx, const convoy::Error&, int,
                                                        const std::any& request, const std::string& cbKey) {
  std::shared_lock lk(mu_);
  if (!enable_ || !policy_) return {"", false};
  if (auto [stop, msg] = circuitBreakerStop(ctx, policy_->StopPolicy, cbContainer_.get(), request, cbKey); stop)
    return {msg, false};
  return {"", true};
}

convoy::Error backupRetryer::AppendErrMsgIfNeeded(const convoy::Error& err, const std::shared_ptr<rpcinfo::RPCInfo>&,
                                                  const std::string& msg) {
  if (re::IsTimeoutError(err)) return appendErrMsg(err, msg);
  return err;
}

void backupRetryer::Prepare(const convoy::Context&, const std::shared_ptr<rpcinfo::RPCInfo>& prevRI,
                            const std::shared_ptr<rpcinfo::RPCInfo>& retryRI) {
  bool sameNode = false;
  {
    std::shared_lock lk(mu_);
    sameNode = policy_ && policy_->RetrySameNode;
  }
  handleRetryInstance(sameNode, prevRI, retryRI);
}

std::pair<bool, convoy::Error> backupRetryer::Do(const convoy::Context& ctx, const RPCCallFunc& rpcCall,
                                                 const std::shared_ptr<rpcinfo::RPCInfo>& firstRI,
                                                 const std::any& request) {
  int64_t retryTimes = 0;
  convoy::Duration delay{};
  {
    std::shared_lock lk(mu_);
    if (policy_) retryTimes = policy_->StopPolicy.MaxRetryTimes;
    delay = retryDelay_;
  }
  try {
    auto st = std::make_shared<backupCall>();
    std::string cbKey = cbKeyOf(cbContainer_.get(), ctx, request);
    // Attempts hold the retryer, the attempt function and the request: they
    // may still run after Do returned and the retryer was dropped.
    auto self = shared_from_this();
    auto launch = [&] {
      utils::TaskStarter(ctx, [st, self, ctx, rpcCall, firstRI, request, cbKey] {
        if (st->abort.load() == 1) return;
        resultWrapper rw;
        try {
          int32_t n = st->callTimes.fetch_add(1) + 1;
          auto start = std::chrono::steady_clock::now();
          auto [ri, resp, err] = rpcCall(ctx, self.get());
          rw = {ri, err};
          recordCost(n, start, *st, err);
          const auto& cbC = self->cbContainer_;
          if (cbC && cbC->cbStat && cbC->cbPanel)
            circuitbreak::RecordStat(ctx, request, {}, err, cbC->cbCtl, cbKey, *cbC->cbPanel);
        } catch (...) {
          rw.err = panicToErr(ctx, faultText(std::current_exception()), firstRI);
        }
        st->report(std::move(rw));
      });
    };

    int64_t started = 0, finished = 0;
    bool pending = true, armed = true;
    convoy::Error lastFinished;
    auto deadline = std::chrono::steady_clock::now() + delay;
    for (;;) {
      if (pending) {
        pending = false;
        ++started;
        launch();
      }
      std::optional<resultWrapper> rec;
      {
        std::unique_lock lk(st->mu);
        auto ready = [&] { return !st->results.empty(); };
        if (armed)
          st->cv.wait_until(lk, deadline, ready);
        else
          st->cv.wait(lk, ready);
        if (!st->results.empty()) {
          rec = std::move(st->results.front());
          st->results.pop_front();
        }
      }
      if (!rec) {
        // The timer fired: one more attempt when allowed and within the count.
        armed = false;
        auto [msg, ok] = ShouldRetry(ctx, {}, int(started), request, cbKey);
        if (ok && started <= retryTimes) {
          pending = true;
          armed = true;
          deadline = std::chrono::steady_clock::now() + delay;
        }
      } else if (re::Is(rec->err, re::ErrRpcCallFinished)) {
        // This attempt lost the race for the reply (or the call ended). When
        // nothing is running and nothing may start, nobody is left to answer.
        ++finished;
        lastFinished = rec->err;
      } else {
        st->abort.store(1);
        int32_t callTimes = st->callTimes.load();
        std::string costs;
        {
          std::lock_guard lk(st->costMu);
          costs = st->costs;
        }
        recordRetryInfo(firstRI, rec->ri, callTimes, costs);
        return {false, rec->err};
      }
      // Every attempt lost the race for its reply (or the call ended) and
      // nothing more may start: nobody is left to answer.
      if (!pending && !armed && finished == started) {
        st->abort.store(1);
        return {false, lastFinished};
      }
    }
  } catch (...) {
    return {false, panicToErr(ctx, faultText(std::current_exception()), firstRI)};
  }
}

DumpMap backupRetryer::Dump() {
  std::shared_lock lk(mu_);
  DumpMap m;
  m["enable"] = enable_;
  m["backupRequest"] = policy_;
  if (!errMsg_.empty()) m["errMsg"] = errMsg_;
  return m;
}

}  // namespace brisk::retry
