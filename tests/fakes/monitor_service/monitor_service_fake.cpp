#include "tests/fakes/monitor_service/monitor_service_fake.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

#include <cstdint>

namespace convoy::tests::fakes {

using namespace std::chrono_literals;

thriftpeer::GetTransferContentResp SubTask(int64_t id, const std::vector<std::string>& objects) {
  thriftpeer::GetTransferContentResp r;
  r.SubTaskKey = "subtask-" + std::to_string(id);
  r.SubTaskID = id;
  r.Source.BucketName = "src";
  r.Source.Proto = thriftpeer::ProtoVersion::FilePosix;
  r.target.BucketName = "dst";
  r.target.Proto = thriftpeer::ProtoVersion::FilePosix;
  for (const auto& name : objects) {
    thriftpeer::ObjectInfo o;
    o.ObjectName = name;
    o.__set_Size(1);
    r.ObjectList.push_back(o);
  }
  return r;
}

class MonitorServiceFake::Handler final : public thriftpeer::MonitorServiceIf {
 public:
  explicit Handler(MonitorServiceFake* f) : f_(f) {}

  void GetTransferContent(thriftpeer::GetTransferContentResp& out,
                          const thriftpeer::GetTransferContentReq& req) override {
    FetchCall call{req.WorkerID, req.SubTaskID, std::chrono::steady_clock::now()};
    std::function<void(const FetchCall&)> hook;
    {
      std::unique_lock lk(f_->mu_);
      f_->fetches_.push_back(call);
      f_->cv_.notify_all();
      hook = f_->onFetch_;
    }
    if (hook) hook(call);
    std::unique_lock lk(f_->mu_);
    const size_t number = f_->fetches_.size() - 1;
    f_->gate(number >= f_->holdFrom_, lk);
    if (f_->next_ < f_->script_.size()) {
      out = f_->script_[f_->next_++];
    } else {
      out.SubTaskKey = "sub_task_not_ready";
      out.SubTaskID = req.SubTaskID;
    }
  }

  void ReportTransferTaskInfo(thriftpeer::ReportTransferTaskInfoResp& out,
                              const thriftpeer::ReportTransferTaskInfoReq& req) override {
    std::unique_lock lk(f_->mu_);
    f_->gate(false, lk);
    f_->reports_.push_back(req);
    f_->cv_.notify_all();
    out.Code = 0;
    if (!f_->proxy_.empty()) out.__set_HttpProxy(f_->proxy_);
  }

  void ReportLaunchedInfo(thriftpeer::ReportLaunchedInfoResp&, const thriftpeer::ReportLaunchedInfoReq& req) override {
    std::unique_lock lk(f_->mu_);
    f_->gate(false, lk);
    f_->launches_.push_back(req);
    f_->cv_.notify_all();
  }

 private:
  MonitorServiceFake* f_;
};

void MonitorServiceFake::gate(bool held, std::unique_lock<std::mutex>& lk) {
  // `held` is re-read through holdFrom_ so that a release reaches waiters.
  cv_.wait(lk, [&] { return stopping_ || (!silent_ && !(held && holdFrom_ != SIZE_MAX)); });
  // A stopping fake answers nothing: the connection is torn down instead.
  if (stopping_) throw std::runtime_error("monitor fake stopping");
}

MonitorServiceFake::MonitorServiceFake(int port) {
  auto sock = std::make_shared<apache::thrift::transport::TServerSocket>("127.0.0.1", port);
  server_ = std::make_unique<apache::thrift::server::TThreadedServer>(
      std::make_shared<thriftpeer::MonitorServiceProcessor>(std::make_shared<Handler>(this)), sock,
      std::make_shared<apache::thrift::transport::TBufferedTransportFactory>(),
      std::make_shared<apache::thrift::protocol::TBinaryProtocolFactory>());
  thread_ = std::thread([this] { server_->serve(); });
  // The socket has its port once serve has bound it.
  while (sock->getPort() == 0) std::this_thread::sleep_for(1ms);
  port_ = sock->getPort();
}

MonitorServiceFake::~MonitorServiceFake() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  server_->stop();
  thread_.join();
}

void MonitorServiceFake::AddSubTask(thriftpeer::GetTransferContentResp resp) {
  std::lock_guard lk(mu_);
  script_.push_back(std::move(resp));
}
void MonitorServiceFake::SetReportProxy(std::string proxy) {
  std::lock_guard lk(mu_);
  proxy_ = std::move(proxy);
}
void MonitorServiceFake::HoldFetches(bool hold) {
  std::lock_guard lk(mu_);
  holdFrom_ = hold ? 0 : SIZE_MAX;
  cv_.notify_all();
}
void MonitorServiceFake::HoldFetchesFrom(size_t n) {
  std::lock_guard lk(mu_);
  holdFrom_ = n;
  cv_.notify_all();
}
void MonitorServiceFake::GoSilent() {
  std::lock_guard lk(mu_);
  silent_ = true;
}
void MonitorServiceFake::Resume() {
  std::lock_guard lk(mu_);
  silent_ = false;
  cv_.notify_all();
}
void MonitorServiceFake::OnFetch(std::function<void(const FetchCall&)> fn) {
  std::lock_guard lk(mu_);
  onFetch_ = std::move(fn);
}

std::vector<FetchCall> MonitorServiceFake::Fetches() const {
  std::lock_guard lk(mu_);
  return fetches_;
}
std::vector<thriftpeer::ReportTransferTaskInfoReq> MonitorServiceFake::Reports() const {
  std::lock_guard lk(mu_);
  return reports_;
}
std::vector<thriftpeer::ReportLaunchedInfoReq> MonitorServiceFake::Launches() const {
  std::lock_guard lk(mu_);
  return launches_;
}

bool MonitorServiceFake::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 20ms);
  }
  return true;
}

}  // namespace convoy::tests::fakes
