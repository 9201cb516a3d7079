// A scripted MonitorService for executor tests, on an independent Thrift
// stack: the executor's own RPC code is what is under test, so the peer
// reads and writes the protocol with code that shares nothing with it
// (TThreadedServer, buffered transport, binary protocol: pure payloads).
//
//   fakes::MonitorServiceFake mon;                 // listens on 127.0.0.1, a free port
//   mon.AddSubTask(fakes::SubTask(7, {"a", "b"})); // handed out in order, then "sub_task_not_ready"
//   mon.SetReportProxy("http://proxy:3128");        // HttpProxy of every report reply
//   run executor against mon.Addr() ...
//   mon.WaitFor([&] { return mon.Reports().size() >= 2; }, 10s);
//   mon.GoSilent();                                // calls are taken and never answered
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer/MonitorService.h"

namespace apache::thrift::server {
class TThreadedServer;
}

namespace convoy::tests::fakes {

// One GetTransferContent call as the fake saw it.
struct FetchCall {
  std::string WorkerID;
  int64_t SubTaskID = 0;
  std::chrono::steady_clock::time_point At;
};

// A sub-task of file-system buckets (protocol 3) "src" and "dst" with one
// object per name, each with a size of 1.
thriftpeer::GetTransferContentResp SubTask(int64_t id, const std::vector<std::string>& objects);

class MonitorServiceFake {
 public:
  // Listens on 127.0.0.1:port (0: a free port).
  explicit MonitorServiceFake(int port = 0);
  ~MonitorServiceFake();
  MonitorServiceFake(const MonitorServiceFake&) = delete;
  MonitorServiceFake& operator=(const MonitorServiceFake&) = delete;

  int Port() const { return port_; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

  // Queues a reply for the next GetTransferContent; once the queue is empty
  // every call is answered "sub_task_not_ready".
  void AddSubTask(thriftpeer::GetTransferContentResp resp);
  // The HttpProxy every report reply carries ("" leaves it out).
  void SetReportProxy(std::string proxy);
  // While held, GetTransferContent calls wait (unanswered) until released.
  void HoldFetches(bool hold);
  // Holds the fetch with the given number (0 for the first) and every later
  // one, until HoldFetches(false).
  void HoldFetchesFrom(size_t n);
  // Every call from now on is taken and never answered, until Resume.
  void GoSilent();
  void Resume();
  // Called with every fetch before it is answered (on the connection's thread).
  void OnFetch(std::function<void(const FetchCall&)> fn);

  std::vector<FetchCall> Fetches() const;
  std::vector<thriftpeer::ReportTransferTaskInfoReq> Reports() const;
  std::vector<thriftpeer::ReportLaunchedInfoReq> Launches() const;

  // Waits until `cond` holds (checked at every call and every 20 ms); false
  // when `timeout` passes first.
  bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) const;

 private:
  class Handler;
  friend class Handler;
  // Blocks while silent or (for fetches) held; false when the fake stops.
  void gate(bool held, std::unique_lock<std::mutex>& lk);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<thriftpeer::GetTransferContentResp> script_;
  size_t next_ = 0;
  std::string proxy_;
  size_t holdFrom_ = SIZE_MAX;
  bool silent_ = false;
  bool stopping_ = false;
  std::function<void(const FetchCall&)> onFetch_;
  std::vector<FetchCall> fetches_;
  std::vector<thriftpeer::ReportTransferTaskInfoReq> reports_;
  std::vector<thriftpeer::ReportLaunchedInfoReq> launches_;

  std::unique_ptr<apache::thrift::server::TThreadedServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace convoy::tests::fakes
