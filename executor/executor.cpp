// The Executor record, the start action, the stop-signal watcher and the
// debug listener.
#include "executor/executor.h"

#include <httplib.h>
#include <strings.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstring>

#include "common/log_setup.h"
#include "common/recover.h"
#include "lib/logging/log.h"
#include "lib/platform/format.h"
#include "lib/platform/httpserver/handler_table.h"
#include "lib/platform/timefmt.h"

namespace convoy::executor {

Executor::~Executor() { signalSub_.Release(); }

std::string Executor::BreakType() const {
  std::lock_guard lk(breakMu_);
  return breakType_;
}

void Executor::SetBreakType(std::string t) {
  std::lock_guard lk(breakMu_);
  breakType_ = std::move(t);
}

std::shared_ptr<bee::Migrator> Executor::migrator() const {
  std::lock_guard lk(migratorMu_);
  return migrator_;
}

common::MetricTags Executor::tags(common::MetricTags extra) const {
  extra.emplace_back("accountID", AccountID);
  extra.emplace_back("taskID", TaskName);
  extra.emplace_back("workerID", WorkerID);
  return extra;
}

void Executor::counter(const std::string& name, double v, common::MetricTags t) const {
  if (auto m = common::GetMetricsClientV2()) (void)m->EmitCounter(name, v, t);
}
void Executor::store(const std::string& name, double v, common::MetricTags t) const {
  if (auto m = common::GetMetricsClientV2()) (void)m->EmitStore(name, v, t);
}
void Executor::timer(const std::string& name, double v, common::MetricTags t) const {
  if (auto m = common::GetMetricsClientV2()) (void)m->EmitTimer(name, v, t);
}

void Executor::listenForStopSignal(CancelFunc cancel) {
  // The hub delivers on its own thread; the first signal breaks the run and
  // later ones find the run already draining and change nothing.
  auto sub = OnSignal({SIGHUP, SIGINT, SIGTERM}, [this, cancel](int sig) {
    try {
      if (signalled_.exchange(true)) return;
      logging::Info("receive signal: %s", std::string(::strsignal(sig)));
      SetBreakType(kBreakRcvSignal);
      cancel();
    } catch (...) {
      auto f = common::DescribeCurrentException();
      logging::Error("listenForStopSignal panic: %v, stack: %s", f.what, f.stack);
    }
  });
  if (!sub) {
    logging::Error("listen for stop signal failed: %v", sub.error());
    return;
  }
  signalSub_ = std::move(*sub);
}

void ExecutorDebug(const std::string& addr) {
  try {
    logging::Info("executor debug start %s", addr);
    size_t colon = addr.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : addr.substr(0, colon);
    int port = std::atoi(addr.substr(colon == std::string::npos ? 0 : colon + 1).c_str());
    if (host.empty()) host = "0.0.0.0";
    // Lives for the process: the listener is never stopped.
    static httplib::Server* srv = new httplib::Server();
    static std::once_flag mounted;
    std::call_once(mounted, [] { httpserver::DefaultHandlers().MountOn(*srv); });
    srv->listen(host, port);  // returns only when it cannot listen
  } catch (...) {
    auto f = common::DescribeCurrentException();
    logging::Error("ExecutorDebug panic: %v, stack: %s", f.what, f.stack);
  }
}

std::string NowLocalText() { return FormatTime(RealClock().Now(), "2006-01-02 15:04:05", TimeZone::Local()); }

std::unique_ptr<Executor> NewExecutor(std::string server, std::string workerID) {
  auto e = std::make_unique<Executor>();
  e->Server = std::move(server);
  e->WorkerID = std::move(workerID);
  e->SubTaskID = -1;
  return e;
}

namespace {

// A decimal integer of 1 or more, else `fallback`.
int64_t positiveOr(const std::string& text, int64_t fallback) {
  std::string_view v = text;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size() || n < 1) return fallback;
  return n;
}

}  // namespace

Result<std::unique_ptr<Executor>> ExecutorFromFlags(const StartFlags& flags, std::string* logPath,
                                                    std::string* prefix) {
  auto e = NewExecutor(flags.Server, flags.WorkerID);
  e->Md5 = flags.Md5 == "true";
  e->Crc64 = flags.Crc64 == "true";
  std::string pre = "[convoy exec]";
  if (flags.Tool == "true") {
    e->Tool = true;
    pre = "[tool exec]";
  }
  std::string path = flags.Log;
  if (path.empty()) path = e->Tool ? "logs/executor.log" : "/opt/lynx/convoy/logs/executor.log";
  if (logPath) *logPath = path;
  if (prefix) *prefix = pre;
  e->MaxBurst = positiveOr(flags.Burst, kDefaultMaxBurst);
  e->QuotaKey = flags.QuotaKey;

  // account-task[-more-task-parts]-index-startTime: a task name may hold dashes.
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t dash = flags.WorkerID.find('-', from);
    parts.push_back(flags.WorkerID.substr(from, dash == std::string::npos ? std::string::npos : dash - from));
    if (dash == std::string::npos) break;
    from = dash + 1;
  }
  if (parts.size() < 4) return Unexpected(Errorf("launch executor: illegal workerID format, %s", flags.WorkerID));
  e->AccountID = parts[0];
  e->TaskName = parts[1];
  for (size_t i = 2; i + 2 < parts.size(); ++i) e->TaskName += "-" + parts[i];

  e->Bandwidth = positiveOr(flags.Bandwidth, 0);
  e->Mps = positiveOr(flags.Mps, 0);
  e->LogPath = path;
  return e;
}

int StartAction(const StartFlags& flags) {
  std::string path, prefix;
  auto e = ExecutorFromFlags(flags, &path, &prefix);
  // Logging comes first so that a refused identifier is logged too.
  common::LogSetup log = common::InitLog(prefix, path, flags.LogLevel);
  if (!e) {
    logging::Error("%s", e.error().Text());
    log.stop();
    // A refused start must not look like a run that ended well to the launcher.
    return 1;
  }
  // The record lives for the process: its stop-signal watcher keeps taking
  // the signals that arrive while the process winds down.
  Executor& ex = *e->release();
  ex.timing = TimingFromEnv();
  ex.timing.ApplyToEngine();
  logging::Debug("\njob run: %+v", ex);
  logging::Debug("\njob run begin");
  (void)ex.Run();
  logging::Debug("\njob run end");
  log.stop();
  return 0;
}

}  // namespace convoy::executor
