// The report worker: object results and per-sub-task progress to the server.
#include <map>

#include "bee/progress.h"
#include "common/recover.h"
#include "common/retry.h"
#include "executor/executor.h"
#include "lib/logging/log.h"
#include "lib/platform/select.h"
#include "lib/platform/ticker.h"

namespace convoy::executor {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using ReportList = std::vector<std::shared_ptr<monitor::ObjectReport>>;

void Executor::reportToServer(const Context& ctx, Chan<std::shared_ptr<monitor::ObjectReport>> reportCh,
                              Chan<int> hungerCh, CancelFunc cancel) {
  spawnCounted([this, ctx, reportCh, hungerCh, cancel] {
    runWorker("report to server", [&] { reportWorker(ctx, reportCh, hungerCh, cancel); });
  });
}

void Executor::reportWorker(Context ctx, Chan<std::shared_ptr<monitor::ObjectReport>> reportCh, Chan<int> hungerCh,
                            CancelFunc cancel) {
  Ticker tick(RealClock(), timing.ReportTick);
  ReportList pending;
  int64_t lastTotal = 0;
  // Results already queued go into the report about to be sent.
  auto drain = [&] {
    while (auto r = reportCh.TryRecv()) pending.push_back(*r);
  };
  for (;;) {
    std::optional<std::shared_ptr<monitor::ObjectReport>> obj;
    Select sel;
    const int kObj = sel.Recv(reportCh, &obj);
    const int kHunger = sel.Recv(hungerCh);
    const int kTick = sel.Recv(tick.C());
    const int kDone = sel.Done(ctx);
    auto fired = sel.Wait(Background());
    if (!fired || *fired == kDone) {
      std::string bt = BreakType();
      logging::Warn("executor has exited caused by break signal, type=%s, workerID=%s", bt, WorkerID);
      store("executor.break", 1, tags({{"type", bt}}));
      return;
    }
    if (*fired == kObj) {
      if (obj && *obj) pending.push_back(*obj);
      continue;
    }
    drain();
    if (*fired == kHunger && pending.empty()) {
      logging::Debug("no obj list need to report, no obj list get from server");
      continue;
    }
    (void)kTick;
    if (!sendReport(pending, lastTotal)) {
      cancel();
      return;
    }
  }
}

bool Executor::sendReport(ReportList& pending, int64_t& lastTotal) {
  const TimePoint started = RealClock().Now();
  auto req = gnrReportReq(pending);
  common::RetryConfig cfg = timing.Retry();
  Error err = common::Retry(&cfg, [&] { return reportAttempt(req, started); });
  if (err) {
    logging::Error("executor loose connection to server, it will be stopped, err = %s", err);
    SetBreakType(kBreakDisconnect);
    return false;
  }
  const int64_t total = bee::TransferredBytesTotal().load();
  logging::Info("report transfer progress success, transfer bytes %d", total);
  if (total == lastTotal) logging::Info("job hanged, transfer bytes %d", total);
  lastTotal = total;
  pending.clear();
  return true;
}

Error Executor::reportAttempt(const std::shared_ptr<monitor::ReportTransferTaskInfoReq>& req, TimePoint started) {
  auto resp = monitorClient->ReportTransferTaskInfo(Background(), req, callOptions());
  if (resp && *resp && (*resp)->HttpProxy && !(*resp)->HttpProxy->empty()) {
    const std::string& proxy = *(*resp)->HttpProxy;
    if (auto m = migrator(); m && proxy != m->GetProxyUrl()) {
      if (m->Src) m->Src->UpdateProxy(proxy);
      m->SetProxyUrl(proxy);
    }
  }
  common::MetricTags t = tags({{"request", "ReportTransferTaskInfo"}});
  counter("server.inner.request.count", 1, t);
  if (!resp) {
    counter("server.inner.request.failed", 1, t);
    logging::Error("report transfer progress failed, err: %s", resp.error());
    return resp.error();
  }
  store("server.inner.request.latency.ms",
        static_cast<double>(duration_cast<milliseconds>(RealClock().Now() - started).count()), t);
  return {};
}

std::shared_ptr<monitor::ReportTransferTaskInfoReq> Executor::gnrReportReq(const ReportList& pending) {
  auto req = monitor::NewReportTransferTaskInfoReq();
  req->WorkerID = WorkerID;
  std::map<int64_t, std::shared_ptr<monitor::SubTaskInfo>> index;
  auto& reg = bee::SubTaskProgressMap();
  {
    std::shared_lock lk(reg.Lock);
    for (auto& [id, entry] : reg.Map) {
      int64_t bytesInc = 0, objInc = 0;
      {
        std::lock_guard el(entry->Mutex);
        bytesInc = entry->TransferBytes - entry->LastTransferredBytes;
        objInc = entry->TransferObjCount - entry->LastTransferObjCount;
        entry->LastTransferredBytes += bytesInc;
        entry->LastTransferObjCount += objInc;
      }
      auto info = monitor::NewSubTaskInfo();
      info->TaskKey = "";
      info->Status = monitor::TransferTaskStatus::Transferring;
      info->WorkerID = WorkerID;
      info->SubTaskID = id;
      auto progress = monitor::NewTransferProgress();
      progress->TransferObjCountInc = objInc;
      progress->TransferBytesInc = bytesInc;
      info->Progress = progress;
      index[id] = info;
      req->SubTaskInfos.push_back(info);
    }
  }
  for (const auto& r : pending) {
    auto it = index.find(r->SubTaskID);
    if (it == index.end()) {
      logging::Error("subtask id %d not in sub task progress map", r->SubTaskID);
      continue;
    }
    it->second->ObjectList.push_back(r);
  }
  for (auto& info : req->SubTaskInfos) {
    auto entry = bee::LookupSubTaskProgress(info->SubTaskID);
    if (!entry) {
      logging::Error("subtask id %d not in subtask progress map", info->SubTaskID);
      continue;
    }
    bool finished = false;
    {
      std::lock_guard el(entry->Mutex);
      entry->ObjReportedCount += static_cast<int64_t>(info->ObjectList.size());
      finished = entry->ObjReportedCount == entry->TotalObjCount;
    }
    if (finished) {
      info->Status = monitor::TransferTaskStatus::Finished;
      (void)bee::RemoveSubTaskProgress(info->SubTaskID);
    }
  }
  logging::Info("report %d subtask", req->SubTaskInfos.size());
  return req;
}

}  // namespace convoy::executor
