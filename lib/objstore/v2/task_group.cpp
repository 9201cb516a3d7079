#include "lib/objstore/v2/task_group.h"

#include <cstdio>

#include "lib/objstore/v2/errors.h"
#include "lib/platform/format.h"
#include "lib/platform/select.h"

namespace nox {

taskGroupImpl::taskGroupImpl(SignalChan cancelHandle, int routinesNum, std::shared_ptr<checkPoint> cp,
                             std::shared_ptr<postEvent> events, bool enableCheckPoint,
                             std::vector<std::shared_ptr<task>> tasks)
    : cancelHandle_(std::move(cancelHandle)),
      tasksCh_(static_cast<size_t>(std::max<int64_t>(0, min(routinesNum, 100)))),
      routinesNum_(routinesNum),
      tasks_(std::move(tasks)),
      checkPoint_(std::move(cp)),
      enableCheckPoint_(enableCheckPoint),
      postEvent_(std::move(events)) {}

taskGroupImpl::~taskGroupImpl() {
  stop_.Close();
  tasksCh_.Close();
  errCh_.Close();
  resultsCh_.Close();
  threads_.clear();  // joins
}

template <typename T>
bool taskGroupImpl::handOver(const convoy::Chan<T>& ch, T value) {
  convoy::Select sel;
  const int kSend = sel.Send(ch, std::move(value));
  sel.Recv(cancelHandle_);
  sel.Recv(abortHandle_);
  sel.Recv(stop_);
  auto fired = sel.Wait(convoy::Background());
  return fired && *fired == kSend && !sel.Closed();
}

void taskGroupImpl::worker() {
  while (true) {
    convoy::Select sel;
    std::optional<std::shared_ptr<task>> t;
    sel.Recv(cancelHandle_);
    sel.Recv(abortHandle_);
    sel.Recv(stop_);
    const int kTask = sel.Recv(tasksCh_, &t);
    auto fired = sel.Wait(convoy::Background());
    if (!fired || *fired != kTask || !t || !*t) return;
    auto [result, err] = (*t)->Do();
    if (err && !handOver(errCh_, err)) return;
    if (result.has_value() && !handOver(resultsCh_, std::move(result))) return;
  }
}

void taskGroupImpl::feed() {
  for (const auto& t : tasks_) {
    if (cancelHandle_.Closed() || abortHandle_.Closed() || stop_.Closed()) return;
    convoy::Select sel;
    const int kSend = sel.Send(tasksCh_, t);
    sel.Recv(cancelHandle_);
    sel.Recv(abortHandle_);
    sel.Recv(stop_);
    auto fired = sel.Wait(convoy::Background());
    if (!fired || *fired != kSend || sel.Closed()) return;
  }
  tasksCh_.Close();
}

void taskGroupImpl::RunWorker() {
  for (int i = 0; i < routinesNum_; ++i) threads_.emplace_back([this] { worker(); });
}

void taskGroupImpl::Scheduler() {
  threads_.emplace_back([this] { feed(); });
}

std::pair<int64_t, Error> taskGroupImpl::Wait() {
  int64_t succeeded = 0, failed = 0;
  const auto total = static_cast<int64_t>(tasks_.size());
  while (succeeded + failed < total) {
    convoy::Select sel;
    std::optional<Error> err;
    std::optional<std::any> result;
    const int kErr = sel.Recv(errCh_, &err);
    const int kResult = sel.Recv(resultsCh_, &result);
    sel.Recv(cancelHandle_);
    sel.Recv(abortHandle_);
    auto fired = sel.Wait(convoy::Background());
    if (!fired) return {succeeded, {}};
    if (*fired == kResult && result) {
      ++succeeded;
      if (checkPoint_) {
        checkPoint_->UpdatePartsInfo(*result);
        if (enableCheckPoint_) (void)checkPoint_->WriteToFile();
      }
      if (postEvent_) postEvent_->PostEvent(kEventPartSucceed, *result, {});
      continue;
    }
    if (*fired == kErr && err) {
      const int status = StatusCode(*err);
      if (status == 403 || status == 404 || status == 405) {
        abortHandle_.Close();
        if (checkPoint_) std::remove(checkPoint_->GetCheckPointFilePath().c_str());
        if (postEvent_) postEvent_->PostEvent(kEventPartAborted, {}, *err);
        return {succeeded, Error::New(convoy::Sprintf("status code not service error, err:%s. ", err->Text()))};
      }
      if (postEvent_) postEvent_->PostEvent(kEventPartFailed, {}, *err);
      ++failed;
      continue;
    }
    // Cancelled, aborted, or a queue closed by the group's end.
    return {succeeded, {}};
  }
  return {succeeded, {}};
}

std::unique_ptr<taskGroup> newTaskGroup(SignalChan cancelHandle, int routinesNum, std::shared_ptr<checkPoint> cp,
                                        std::shared_ptr<postEvent> events, bool enableCheckPoint,
                                        std::vector<std::shared_ptr<task>> tasks) {
  return std::make_unique<taskGroupImpl>(std::move(cancelHandle), routinesNum, std::move(cp), std::move(events),
                                         enableCheckPoint, std::move(tasks));
}

}  // namespace nox
