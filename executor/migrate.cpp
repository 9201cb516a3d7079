// The migrate worker: burst tokens and one object worker per object.
#include <thread>

#include "bee/progress.h"
#include "common/recover.h"
#include "executor/executor.h"
#include "executor/operators.h"
#include "lib/logging/log.h"
#include "lib/platform/select.h"

namespace convoy::executor {

namespace {
constexpr size_t kReportQueueCap = 10000;

// Stores `def` into `v` when it holds 0; returns the value in force.
int64_t orDefault(std::atomic<int64_t>& v, int64_t def) {
  int64_t cur = 0;
  if (v.compare_exchange_strong(cur, def)) return def;
  return cur;
}
}  // namespace

Chan<std::shared_ptr<monitor::ObjectReport>> Executor::migrateObj(const Context& ctx, Chan<bee::MigrateKey> objCh) {
  Chan<std::shared_ptr<monitor::ObjectReport>> reportCh(kReportQueueCap);
  spawnCounted([this, ctx, objCh, reportCh] {
    runWorker("migrate obj", [&] { migrateWorker(ctx, objCh, reportCh); });
  });
  return reportCh;
}

void Executor::migrateWorker(Context ctx, Chan<bee::MigrateKey> objCh,
                             Chan<std::shared_ptr<monitor::ObjectReport>> reportCh) {
  Chan<int> tokens(static_cast<size_t>(MaxBurst));
  for (int64_t i = 0; i < MaxBurst; ++i) (void)tokens.TrySend(1);
  common::MetricTags quotaTags{{"accountID", AccountID}, {"workerID", WorkerID}};
  counter("worker.concurrency.quota.num", static_cast<double>(MaxBurst), quotaTags);

  auto onBreak = [&] {
    std::string bt = BreakType();
    logging::Warn("executor has exited caused by break signal, type=%s, workerID=%s", bt, WorkerID);
    store("executor.break", 1, tags({{"type", bt}}));
  };
  for (;;) {
    std::optional<bee::MigrateKey> key;
    Select sel;
    const int kObj = sel.Recv(objCh, &key);
    sel.Done(ctx);
    auto fired = sel.Wait(Background());
    if (!fired || *fired != kObj || !key) {
      onBreak();
      return;
    }
    auto m = migrator();
    if (!AcquireQuota(*key, tokens, m && m->IsSrcURL, ctx)) {
      onBreak();
      return;
    }
    counter("worker.concurrency.quota.num", -static_cast<double>(key->FlowNum), quotaTags);
    (void)wg_->Add(1);
    spawnCounted([this, k = std::move(*key), ctx, tokens, reportCh]() mutable {
      objectWorker(std::move(k), ctx, tokens, reportCh);
    });
  }
}

bool Executor::AcquireQuota(bee::MigrateKey& key, const Chan<int>& tokens, bool isSrcURL, const Context& ctx) {
  const int64_t flowThreshold = orDefault(singleFlowThreshold_, kDefaultSingleFlowThreshold);
  const int64_t waitThreshold = orDefault(waitQuotaThreshold_, kDefaultWaitQuotaThreshold);
  const int64_t concurrency = orDefault(singleMigConcurrency_, kDefaultSingleMigConcurrency);
  int held = 0;
  auto giveBack = [&] {
    for (; held > 0; --held) (void)tokens.TrySend(1);
  };
  auto takeWaiting = [&]() -> bool {
    if (!tokens.Recv(ctx)) return false;
    ++held;
    return true;
  };
  if (isSrcURL || key.Size < flowThreshold) {
    if (!takeWaiting()) return false;
  } else if (key.Size < waitThreshold) {
    if (!takeWaiting()) return false;
    while (held < concurrency && tokens.TryRecv()) ++held;
  } else {
    while (held < concurrency) {
      if (!takeWaiting()) {
        giveBack();
        return false;
      }
    }
  }
  key.FlowNum = held;
  return true;
}

void Executor::objectWorker(bee::MigrateKey key, Context ctx, Chan<int> tokens,
                            Chan<std::shared_ptr<monitor::ObjectReport>> reportCh) {
  auto m = migrator();
  auto report = monitor::NewObjectReport();
  auto fill = [&](const std::string& md5, monitor::TransferObjectStatus status) {
    report->ObjectName = key.Key;
    report->ObjectSize = key.Size;
    report->Md5 = md5;
    report->CompletedTime = key.CompleteTime;
    report->Status = status;
    report->ErrorMsg = key.ErrMsg;
    report->ObjectReName = key.ReName;
    report->SubTaskID = key.SubtaskID;
    report->CRC64 = key.CRC64Str;
  };
  bool built = false;
  try {
    std::string md5 = key.Md5Str;
    auto status = key.StatusFromServer.value_or(monitor::TransferObjectStatus::Failed);
    if (key.CompleteTime.size() < 2) {
      if (!m) throw std::runtime_error("no migrator");
      m->DoMigrate(key, ctx);
      md5 = key.Md5Hex();
      status = transStatus(key.Status);
    } else {
      if (key.Size > 0) key.RecordProgressObjBytes(key.Size);
      key.RecordProgressObjCount(1);
      logging::Info("%s has been transferred", key.Key);
    }
    fill(md5, status);
    built = true;
  } catch (...) {
    auto f = common::DescribeCurrentException();
    logging::Error("DoMigrate panic: %v, stack: %s", f.what, f.stack);
    // The object still gets its Failed report, or its sub-task would never
    // reach its object count and never finish.
    key.ErrMsg = "DoMigrate panic: " + f.what;
    key.CompleteTime = NowLocalText();
    try {
      fill("", monitor::TransferObjectStatus::Failed);
      built = true;
    } catch (...) {
    }
  }
  if (built) {
    // After the run is cancelled the report worker is gone: drop instead of waiting.
    Select sel;
    sel.Send(reportCh, report);
    sel.Done(ctx);
    (void)sel.Wait(Background());
  }
  common::MetricTags t{{"accountID", m ? m->AccountID : AccountID},
                       {"taskID", m ? m->TaskName : TaskName},
                       {"workerID", m ? m->Tag : WorkerID}};
  for (int i = 0; i < key.FlowNum; ++i) {
    (void)tokens.TrySend(1);
    counter("worker.concurrency.quota.num", 1, t);
  }
}

}  // namespace convoy::executor
