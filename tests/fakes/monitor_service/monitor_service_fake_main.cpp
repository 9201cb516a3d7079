// The scripted MonitorService as a program, for tests that run the executor
// and its server side as separate processes.
//
//   monitor_service_fake [--port N] [--subtask ID:obj1,obj2,...]... [--report-proxy URL] [--silent]
//
// Prints "READY <port>" once it listens, then one line per call it took:
// "FETCH <worker> <subTaskID>", "LAUNCH <worker> <pid>", "REPORT <request>".
// Sub-tasks are handed out in the order given, then "sub_task_not_ready".
// --silent takes every call and never answers. Ends on SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <atomic>
#include <thread>
#include <thrift/TToString.h>
#include <string>

#include "tests/fakes/monitor_service/monitor_service_fake.h"

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, sep);)
    if (!part.empty()) out.push_back(part);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread: only sigwait takes them

  int port = 0;
  std::string proxy;
  bool silent = false;
  std::vector<thriftpeer::GetTransferContentResp> subtasks;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--port" && hasValue) {
      port = std::atoi(argv[++i]);
    } else if (a == "--subtask" && hasValue) {
      std::string spec = argv[++i];
      size_t colon = spec.find(':');
      int64_t id = std::atoll(spec.substr(0, colon).c_str());
      subtasks.push_back(convoy::tests::fakes::SubTask(
          id, colon == std::string::npos ? std::vector<std::string>{} : split(spec.substr(colon + 1), ',')));
    } else if (a == "--report-proxy" && hasValue) {
      proxy = argv[++i];
    } else if (a == "--silent") {
      silent = true;
    } else {
      std::fprintf(stderr,
                   "usage: monitor_service_fake [--port N] [--subtask ID:obj,...]... [--report-proxy URL] [--silent]\n");
      return 2;
    }
  }

  convoy::tests::fakes::MonitorServiceFake mon(port);
  for (auto& s : subtasks) mon.AddSubTask(s);
  mon.SetReportProxy(proxy);
  if (silent) mon.GoSilent();
  std::printf("READY %d\n", mon.Port());
  std::fflush(stdout);

  std::thread printer;
  std::atomic<bool> done{false};
  printer = std::thread([&] {
    size_t fetches = 0, launches = 0, reports = 0;
    while (!done.load()) {
      auto f = mon.Fetches();
      for (; fetches < f.size(); ++fetches)
        std::printf("FETCH %s %lld\n", f[fetches].WorkerID.c_str(), static_cast<long long>(f[fetches].SubTaskID));
      auto l = mon.Launches();
      for (; launches < l.size(); ++launches)
        std::printf("LAUNCH %s %s\n", l[launches].WorkerID.c_str(), l[launches].PID.c_str());
      auto r = mon.Reports();
      for (; reports < r.size(); ++reports) std::printf("REPORT %s\n", apache::thrift::to_string(r[reports]).c_str());
      std::fflush(stdout);
      std::this_thread::sleep_for(20ms);
    }
  });
  int sig = 0;
  sigwait(&stop, &sig);
  done = true;
  printer.join();
  return 0;
}
