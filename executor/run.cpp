// The run: start-up, the fetch worker and how a sub-task becomes the
// migrator and a stream of MigrateKey records.
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "bee/progress.h"
#include "common/edition/edition.h"
#include "common/recover.h"
#include "common/retry.h"
#include "executor/executor.h"
#include "executor/operators.h"
#include "lib/logging/log.h"
#include "lib/platform/format.h"
#include "lib/platform/select.h"

namespace convoy::executor {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

CallOptions Executor::callOptions() const { return {brisk::client::callopt::WithHostPort(Server)}; }

namespace {

// Threads that finished a body wait a little for the next one, so that a
// stream of small objects does not pay for a new thread and the release of
// its stack per object. A thread idle for kIdleLimit ends. Lives for the
// process: an idle thread may outlast the run that started it.
class ThreadCache {
 public:
  static ThreadCache& Get() {
    static ThreadCache* cache = new ThreadCache();
    return *cache;
  }

  // Runs `body` on an idle thread, or on a new one when none is free.
  void Run(std::function<void()> body) {
    {
      std::lock_guard lk(mu_);
      if (idle_ > queue_.size()) {
        queue_.push_back(std::move(body));
        cv_.notify_one();
        return;
      }
    }
    std::thread([this, first = std::move(body)]() mutable { loop(std::move(first)); }).detach();
  }

 private:
  static constexpr std::chrono::seconds kIdleLimit{10};

  void loop(std::function<void()> body) {
    for (;;) {
      body();
      body = nullptr;  // what the body held is released before the wait
      std::unique_lock lk(mu_);
      ++idle_;
      if (!cv_.wait_for(lk, kIdleLimit, [&] { return !queue_.empty(); })) {
        --idle_;
        return;
      }
      --idle_;
      body = std::move(queue_.front());
      queue_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
};

}  // namespace

void Executor::spawnCounted(std::function<void()> body) {
  WaitGroup* wg = wg_.get();
  try {
    ThreadCache::Get().Run([body = std::move(body), wg]() mutable {
      body();
      body = nullptr;
      (void)wg->Done();  // last for the run: it may end as soon as this returns
    });
  } catch (...) {
    (void)wg->Done();  // no thread: nobody else will leave the group for it
    throw;
  }
}

void Executor::runWorker(const char* name, const std::function<void()>& body) {
  logging::Info("%s worker running", name);
  bool clean = false;
  common::Recover([&] {
    body();
    clean = true;
  });
  if (!clean) runCancel_();
  logging::Info("%s worker exit", name);
}

Error Executor::reportLaunchedInfo(const std::string& pid) {
  auto req = monitor::NewReportLaunchedInfoReq();
  req->WorkerID = WorkerID;
  req->PID = pid;
  common::RetryConfig cfg = timing.Retry();
  return common::Retry(&cfg, [&]() -> Error {
    auto r = monitorClient->ReportLaunchedInfo(Background(), req, callOptions());
    return r ? Error() : r.error();
  });
}

Error Executor::Run() {
  const TimePoint started = RealClock().Now();
  wg_ = std::make_unique<WaitGroup>();
  bee::ResetSubTaskProgress();

  if (!monitorClient) {
    auto c = NewMonitorClient("anything", {brisk::client::WithRPCTimeout(timing.RPCTimeout),
                                           brisk::client::WithConnectTimeout(timing.ConnectTimeout)});
    if (!c) {
      logging::Error("New client failed or return nil, err=%v", c.error());
      return c.error();
    }
    monitorClient = *c;
  }

  if (common::IsToolMode()) {
    if (Error err = reportLaunchedInfo(std::to_string(::getpid()))) {
      logging::Error("report launched information error, err = %s", err);
      return err;
    }
  } else {
    static std::once_flag debugOnce;  // one listener per process
    std::call_once(debugOnce, [] { std::thread([] { ExecutorDebug(":9934"); }).detach(); });
  }

  auto [ctx, cancel] = WithCancel(Background());
  runCancel_ = cancel;
  try {
    listenForStopSignal(cancel);
    // Each worker is counted just before it starts, so a worker that could
    // not be started leaves no count behind for the wait below.
    Chan<bee::MigrateKey> objCh;
    Chan<int> hungerCh;
    (void)wg_->Add(1);
    getObjListFromServer(ctx, cancel, objCh, hungerCh);
    (void)wg_->Add(1);
    auto reportCh = migrateObj(ctx, objCh);
    (void)wg_->Add(1);
    reportToServer(ctx, reportCh, hungerCh, cancel);
  } catch (...) {
    auto f = common::DescribeCurrentException();
    logging::Error("executor panic: %v, stack: %s", f.what, f.stack);
    counter("executor.panic", 1, tags());
    cancel();  // the workers that did start end at their next wait
  }
  wg_->Wait();
  timer("executor.timeConsuming.ms",
        static_cast<double>(duration_cast<milliseconds>(RealClock().Now() - started).count()), tags());
  if (auto m = common::GetMetricsClientV2()) (void)m->Flush();
  logging::Flush();
  return {};
}

// ---- fetch worker ----

void Executor::getObjListFromServer(const Context& ctx, CancelFunc cancel, Chan<bee::MigrateKey>& objCh,
                                    Chan<int>& hungerCh) {
  objCh = Chan<bee::MigrateKey>(1);
  hungerCh = Chan<int>(1);
  spawnCounted([this, ctx, cancel, objCh, hungerCh] {
    runWorker("get obj list from server", [&] { fetchWorker(ctx, cancel, objCh, hungerCh); });
  });
}

void Executor::fetchWorker(Context ctx, CancelFunc cancel, Chan<bee::MigrateKey> objCh, Chan<int> hungerCh) {
  for (;;) {
    auto resp = getTransferContent(ctx, hungerCh);
    if (!resp) {
      counter("server.inner.request.failed", 1, tags({{"request", "GetTransferContent"}}));
      logging::Error("get transfer content error, err = %s", resp.error());
      cancel();
      return;
    }
    const monitor::GetTransferContentResp& r = **resp;
    logMigInfo(&r, AccountID, TaskName, WorkerID);
    SetConcurrencyParam(r);
    SetMigrator(r);
    if (!migrator()) {
      logging::Error("init migrator return nil");
      cancel();
      return;
    }
    for (const auto& obj : r.ObjectList) {
      if (!obj) continue;
      Select sel;
      sel.Send(objCh, gnrObjToMig(*obj, r));
      const int kDone = sel.Done(ctx);
      auto fired = sel.Wait(Background());
      if (!fired || *fired == kDone) {
        std::string bt = BreakType();
        logging::Warn("worker has exited caused by break signal, type=%s, workerID=%s", bt, WorkerID);
        store("executor.break", 1, tags({{"type", bt}}));
        return;
      }
    }
  }
}

Result<std::shared_ptr<monitor::GetTransferContentResp>> Executor::getTransferContent(const Context& ctx,
                                                                                      const Chan<int>& hungerCh) {
  const TimePoint started = RealClock().Now();
  common::RetryConfig cfg = timing.Retry();
  for (;;) {
    if (ctx.Done()) return Unexpected(Errorf("get transfer content stop by break signal, type = %s", BreakType()));
    std::shared_ptr<monitor::GetTransferContentResp> resp;
    Error err = common::Retry(&cfg, [&]() -> Error {
      resp.reset();
      auto req = monitor::NewGetTransferContentReq();
      req->WorkerID = WorkerID;
      req->SubTaskID = SubTaskID;
      counter("server.inner.request.count", 1, tags({{"request", "GetTransferContent"}}));
      auto r = monitorClient->GetTransferContent(Background(), req, callOptions());
      if (!r) return r.error();
      resp = *r;
      return {};
    });
    if (resp && resp->SubTaskKey == kSubTaskNotReady) {
      // The server has nothing for us now: tell the report worker (which then
      // sends what is waiting) and ask again a little later.
      Select sel;
      sel.Send(hungerCh, 1);
      sel.Done(ctx);
      (void)sel.Wait(Background());
      logging::Debug("subtask ID now is %d, next subtask not ready", SubTaskID);
      (void)RealClock().SleepFor(ctx, timing.NotReadySleep);
      continue;
    }
    if (err) {
      logging::Error("get transfer content from server failed, err = %s", err);
      return Unexpected(err);
    }
    SubTaskID = resp->SubTaskID;
    bee::PutSubTaskProgress(resp->SubTaskID, static_cast<int64_t>(resp->ObjectList.size()));
    logging::Info("get subtask ID = %d, obj count = %d", resp->SubTaskID, resp->ObjectList.size());
    store("server.inner.request.latency.ms",
          static_cast<double>(duration_cast<milliseconds>(RealClock().Now() - started).count()),
          tags({{"request", "GetTransferContent"}}));
    return resp;
  }
}

void logMigInfo(const monitor::GetTransferContentResp* resp, const std::string& accountID,
                const std::string& taskName, const std::string& workerID) {
  if (!resp) return;
  // Copies with every credential emptied; the record's text form masks the
  // remaining secret fields as well.
  auto scrub = [](const std::shared_ptr<monitor::BucketInfo>& b) {
    monitor::BucketInfo c = b ? *b : monitor::BucketInfo{};
    c.AK.clear();
    c.SK.clear();
    if (c.SecurityToken) c.SecurityToken = "";
    if (c.ConvoyServiceAK) c.ConvoyServiceAK = "";
    if (c.ConvoyServiceSK) c.ConvoyServiceSK = "";
    return c;
  };
  monitor::BucketInfo src = scrub(resp->Source), dst = scrub(resp->Target);
  logging::Info(
      "[stage] get subtask from server, Source %+v, Target, %+v, count=%d, RetryCount = %d, RetryInitialBackoffMs = "
      "%dms, skip retry = %t",
      src.String(), dst.String(), resp->ObjectList.size(), resp->RetryCount, resp->RetryInitialBackoffMs,
      resp->SkipRetry);
  int64_t size = 0;
  for (const auto& o : resp->ObjectList)
    if (o && o->Size) size += *o->Size;
  if (auto m = common::GetMetricsClientV2()) {
    common::MetricTags t{{"accountID", accountID}, {"taskID", taskName}, {"workerID", workerID}};
    (void)m->EmitTimer("subtask.object.count", static_cast<double>(resp->ObjectList.size()), t);
    (void)m->EmitTimer("subtask.object.size", static_cast<double>(size), t);
  }
}

void Executor::SetConcurrencyParam(const monitor::GetTransferContentResp& resp) {
  // A value below 1 is no setting: a negative one would leave an object with
  // no flow at all.
  if (resp.SingleMigConcurrency >= 1 && MaxBurst >= resp.SingleMigConcurrency)
    singleMigConcurrency_.store(resp.SingleMigConcurrency);
  if (MaxBurst < kDefaultSingleMigConcurrency) singleMigConcurrency_.store(MaxBurst);
  if (resp.WaiteQuotaThreshold >= 1 && resp.SingleFlowThreshold >= 1) {
    waitQuotaThreshold_.store(resp.WaiteQuotaThreshold);
    singleFlowThreshold_.store(resp.SingleFlowThreshold);
  }
}

void Executor::SetMigrator(const monitor::GetTransferContentResp& resp) {
  if (migrator()) return;  // built once, from the first usable sub-task
  auto src = GenSrcOperator(resp);
  auto dst = GenDstOperator(resp);
  if (!src || !dst) {
    logging::Error("gen operator failed");
    return;
  }
  const monitor::BucketInfo empty{};
  const monitor::BucketInfo& s = resp.Source ? *resp.Source : empty;
  const monitor::BucketInfo& t = resp.Target ? *resp.Target : empty;
  bee::MigratorInfo info;
  info.Src = src;
  info.Dst = dst;
  info.Tag = WorkerID;
  info.Policy = transOverwritePolicy(static_cast<int64_t>(s.Policy));
  info.PutPrefix = t.Prefix.value_or("");
  info.IsSrcURL = s.Proto == monitor::ProtoVersion::FileUrl;
  info.MultipartSize = kMultipartSize;
  info.Crc64Enable = Crc64;
  info.Md5Enable = Md5;
  info.MetricEnable = true;
  const char* token = std::getenv("QgateToken");
  info.LimiterToken = token ? token : "";
  info.LimiterKey = QuotaKey;
  info.Bandwidth = Bandwidth;
  info.Mps = Mps;
  info.AccountID = AccountID;
  info.TaskName = TaskName;
  info.SkipArchiveObject = resp.SkipArchiveObject;
  info.StorageClassDirective = resp.StorageClassDirective;
  info.KeepLastModified = resp.KeepLastModified;
  info.IsURLTryRangeGet = resp.IsURLTryRangeGet;
  info.IsForbiddenRangeCheck = resp.IsForbiddenRangeCheck;
  info.SkipRetry = resp.SkipRetry;
  info.RetryCount = resp.RetryCount >= 0 ? resp.RetryCount : common::GetDefaultRetryConfig()->RetryCount;
  info.RetryInitialBackoff = resp.RetryInitialBackoffMs > 0 ? Duration(milliseconds(resp.RetryInitialBackoffMs))
                                                            : common::GetDefaultRetryConfig()->RetryInitialBackoff;
  info.ProxyUrl = s.HttpProxy.value_or("");
  info.SecretKey = resp.SecretKey.value_or("");
  info.SecretAlgorithm = resp.SecretAlgorithm.value_or("");
  auto m = bee::NewMigrator(&info);
  std::lock_guard lk(migratorMu_);
  migrator_ = std::move(m);
}

bee::MigrateKey gnrObjToMig(const monitor::ObjectInfo& obj, const monitor::GetTransferContentResp& resp) {
  bee::MigrateKey key;
  key.Type = bee::MigOpMigrate;
  key.SrcBucket = resp.Source ? resp.Source->BucketName : "";
  key.DstBucket = resp.Target ? resp.Target->BucketName : "";
  key.Key = obj.ObjectName;
  key.ReName = obj.ReName.value_or("");
  key.Size = obj.Size.value_or(0);
  key.Md5Str = obj.Md5.value_or("");
  key.CompleteTime = obj.CompletedTime.value_or("");
  key.ErrMsg = obj.ErrorMsg.value_or("");
  key.StatusFromServer = obj.Status;
  key.Status = bee::MigStatusPending;
  key.SubtaskID = resp.SubTaskID;
  key.CRC64Str = obj.CRC64;
  if (!key.ErrMsg.empty()) {
    key.CompleteTime = NowLocalText();
    key.Status = bee::MigStatusFailed;
  }
  return key;
}

}  // namespace convoy::executor
