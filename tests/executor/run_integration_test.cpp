// The executor's run in-process against the scripted MonitorService (an
// independent Thrift peer on loopback) and a scripted transfer engine.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <numeric>
#include <thread>

#include "bee/progress.h"
#include "executor/executor.h"
#include "lib/platform/signals.h"
#include "tests/executor/scripted_engine.h"
#include "tests/fakes/monitor_service/monitor_service_fake.h"
#include "tests/harness/recording_metrics.h"

namespace convoy::tests::executor {
namespace {

using namespace std::chrono_literals;
using convoy::executor::Executor;
using convoy::executor::ExecutorFromFlags;
using convoy::executor::ParseTiming;
using convoy::executor::StartFlags;
using fakes::MonitorServiceFake;
using fakes::SubTask;

// Stop signals reach the hub's thread only: it starts before any other
// thread, ahead of every static initialiser (which may start threads).
bool hubStarted = false;
__attribute__((constructor(101))) void startHubFirst() { hubStarted = !StartSignalHub(); }

constexpr auto kWait = 20s;

// One sub-task's entry of a report, flattened.
struct Seen {
  int64_t subTask;
  int status;  // 0 Transferring, 1 Finished
  std::vector<std::string> objects;
  int64_t objInc, bytesInc;
};

std::vector<std::vector<Seen>> flatten(const std::vector<thriftpeer::ReportTransferTaskInfoReq>& reports) {
  std::vector<std::vector<Seen>> out;
  for (const auto& r : reports) {
    std::vector<Seen> one;
    for (const auto& s : r.SubTaskInfos) {
      Seen x{s.SubTaskID, static_cast<int>(s.Status), {}, s.Progress.TransferObjCountInc, s.Progress.TransferBytesInc};
      for (const auto& o : s.ObjectList) x.objects.push_back(o.ObjectName);
      one.push_back(x);
    }
    out.push_back(one);
  }
  return out;
}

// Every report entry of `subTask` that carried objects.
std::vector<Seen> withObjects(const MonitorServiceFake& mon, int64_t subTask) {
  std::vector<Seen> out;
  for (const auto& r : flatten(mon.Reports()))
    for (const auto& s : r)
      if (s.subTask == subTask && !s.objects.empty()) out.push_back(s);
  return out;
}

class Run : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hubStarted); }
  void TearDown() override {
    if (runner_.joinable()) {
      if (!ended()) (void)RaiseSignal(SIGTERM);
      runner_.join();
    }
  }

  void Start(const std::string& burst, const std::string& timing) {
    StartFlags f;
    f.Server = mon.Addr();
    f.WorkerID = "12-daily-sync-0-987";
    f.Burst = burst;
    auto e = ExecutorFromFlags(f);
    ASSERT_TRUE(e);
    ex = std::move(*e);
    auto t = ParseTiming(timing);
    ASSERT_TRUE(t) << t.error().Text();
    ex->timing = *t;
    runner_ = std::thread([this] {
      (void)ex->Run();
      ended_.set_value();
    });
  }
  bool ended() { return done_.wait_for(0s) == std::future_status::ready; }
  bool WaitEnded() { return done_.wait_for(kWait) == std::future_status::ready; }
  bool Until(const std::function<bool()>& cond) { return mon.WaitFor(cond, kWait); }

  MonitorServiceFake mon;
  ScriptedEngine engine;
  std::shared_ptr<EngineScript> script = engine.script;
  std::unique_ptr<Executor> ex;

 private:
  std::promise<void> ended_;
  std::shared_future<void> done_ = ended_.get_future().share();
  std::thread runner_;
};

const char* kQuick = "not_ready_sleep=20ms,retry_backoff=10ms,retry_count=1,rpc_timeout=5s,connect_timeout=5s";

TEST_F(Run, ThreeObjectsOverTwoReports) {
  mon.AddSubTask(SubTask(7, {"a", "b", "c"}));
  mon.HoldFetchesFrom(1);  // the fetch after the sub-task waits: no hunger yet
  script->behaviour = [s = script.get()](bee::MigrateKey& key, const Context& ctx) {
    if (key.Key == "c" && !s->WaitGate("c", ctx)) return;
    key.RecordProgressObjBytes(10);
    key.RecordProgressObjCount(1);
    key.Status = bee::MigStatusSuccess;
  };
  Start("1", kQuick);
  // One token: c starts only after b's report is queued and its token is back.
  ASSERT_TRUE(Until([&] { return script->Started("c"); }));
  mon.HoldFetches(false);  // "sub_task_not_ready": hunger sends what waits
  ASSERT_TRUE(Until([&] { return !withObjects(mon, 7).empty(); }));
  auto first = withObjects(mon, 7);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].status, 0);
  EXPECT_EQ(first[0].objects, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first[0].objInc, 2);
  EXPECT_EQ(first[0].bytesInc, 20);

  script->Open("c");
  ASSERT_TRUE(Until([&] { return withObjects(mon, 7).size() == 2; }));
  auto second = withObjects(mon, 7)[1];
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.objects, (std::vector<std::string>{"c"}));
  EXPECT_EQ(second.objInc, 1);
  EXPECT_EQ(second.bytesInc, 10);
  EXPECT_FALSE(bee::LookupSubTaskProgress(7));  // finished sub-tasks leave the reports
  EXPECT_EQ(script->maxRunning, 1);

  // The launch report came first, from this process.
  ASSERT_EQ(mon.Launches().size(), 1u);
  EXPECT_EQ(mon.Launches()[0].WorkerID, "12-daily-sync-0-987");
  EXPECT_EQ(mon.Launches()[0].PID, std::to_string(::getpid()));
  // Fetches carry the last sub-task received.
  auto fetches = mon.Fetches();
  ASSERT_GE(fetches.size(), 2u);
  EXPECT_EQ(fetches[0].SubTaskID, -1);
  EXPECT_EQ(fetches[1].SubTaskID, 7);
}

TEST_F(Run, EmptySubTaskFinishesInTheNextReport) {
  mon.AddSubTask(SubTask(5, {}));
  Start("", std::string(kQuick) + ",report_tick=50ms");
  auto finished = [&] {
    for (const auto& r : flatten(mon.Reports()))
      for (const auto& s : r)
        if (s.subTask == 5 && s.status == 1) return true;
    return false;
  };
  ASSERT_TRUE(Until(finished));
  size_t at = mon.Reports().size();
  ASSERT_TRUE(Until([&] { return mon.Reports().size() >= at + 2; }));
  // Listed in no report after the one that finished it; reports go on, empty.
  auto all = flatten(mon.Reports());
  int listed = 0;
  for (const auto& r : all)
    for (const auto& s : r)
      if (s.subTask == 5) {
        ++listed;
        EXPECT_EQ(s.status, 1);
        EXPECT_TRUE(s.objects.empty());
      }
  EXPECT_EQ(listed, 1);
  EXPECT_TRUE(all.back().empty());
}

TEST_F(Run, RepeatedSubTaskIdGetsAFreshEntry) {
  mon.AddSubTask(SubTask(6, {"a"}));
  mon.AddSubTask(SubTask(6, {"y", "z"}));
  mon.HoldFetchesFrom(1);
  script->behaviour = [s = script.get()](bee::MigrateKey& key, const Context& ctx) {
    key.RecordProgressObjBytes(5);
    (void)s->WaitGate(key.Key, ctx);
  };
  Start("1", kQuick);
  ASSERT_TRUE(Until([&] {
    auto e = bee::LookupSubTaskProgress(6);
    if (!e) return false;
    std::lock_guard lk(e->Mutex);
    return e->TransferBytes == 5;
  }));
  mon.HoldFetches(false);
  ASSERT_TRUE(Until([&] { return mon.Fetches().size() >= 3; }));
  auto e = bee::LookupSubTaskProgress(6);
  ASSERT_TRUE(e);
  std::lock_guard lk(e->Mutex);
  EXPECT_EQ(e->TotalObjCount, 2);
  EXPECT_EQ(e->TransferBytes, 0);
}

TEST_F(Run, ANewProxyIsAppliedOnce) {
  mon.AddSubTask(SubTask(1, {"a"}));
  mon.SetReportProxy("http://proxy-b:3128");
  Start("", std::string(kQuick) + ",report_tick=30ms");
  ASSERT_TRUE(Until([&] { return mon.Reports().size() >= 5 && ex->migrator(); }));
  size_t at = mon.Reports().size();
  ASSERT_TRUE(Until([&] { return mon.Reports().size() >= at + 3; }));
  std::lock_guard lk(script->src->mu);
  EXPECT_EQ(script->src->proxies, (std::vector<std::string>{"http://proxy-b:3128"}));
  EXPECT_EQ(ex->migrator()->GetProxyUrl(), "http://proxy-b:3128");
}

TEST_F(Run, SilentMonitorEndsTheRunWithDisconnect) {
  harness::RecordingMetrics rec;
  // a runs until the end; b waits for the one token, c sits in the queue and
  // the fetch worker waits to hand over d: only reports still talk.
  mon.AddSubTask(SubTask(1, {"a", "b", "c", "d"}));
  script->behaviour = [](bee::MigrateKey& key, const Context& ctx) {
    ctx.Wait();
    key.Status = bee::MigStatusFailed;
  };
  Start("1", "report_tick=50ms,not_ready_sleep=20ms,retry_backoff=10ms,retry_count=1,rpc_timeout=300ms,"
             "connect_timeout=300ms");
  ASSERT_TRUE(Until([&] { return script->Started("a") && mon.Reports().size() >= 1; }));
  mon.GoSilent();
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(ex->BreakType(), "Disconnect");
  EXPECT_EQ(script->Running(), 0);
  // The fetch and migrate workers saw the break; the report worker caused it.
  int breaks = 0;
  for (const auto& m : rec.Named("executor.break")) {
    EXPECT_EQ(m.tags.front(), (std::pair<std::string, std::string>{"type", "Disconnect"}));
    ++breaks;
  }
  EXPECT_EQ(breaks, 2);
  mon.Resume();
}

TEST_F(Run, ServerCompletedObjectsAreReportedNotCopied) {
  auto st = SubTask(3, {"done-skip", "done-nostatus", "fresh"});
  st.ObjectList[0].__set_CompletedTime("2024-01-01 10:00:00");
  st.ObjectList[0].__set_Md5("d41d8cd98f00b204e9800998ecf8427e");
  st.ObjectList[0].__set_Status(thriftpeer::TransferObjectStatus::Skip);
  st.ObjectList[1].__set_CompletedTime("2024-01-01 10:00:00");
  st.ObjectList[1].__isset.Size = false;
  st.ObjectList[2].__set_CompletedTime("x");  // one character: still copied
  mon.AddSubTask(st);
  Start("", std::string(kQuick) + ",report_tick=50ms");
  std::map<std::string, thriftpeer::ObjectReport> got;
  int64_t objInc = 0, bytesInc = 0;
  ASSERT_TRUE(Until([&] {
    got.clear();
    objInc = bytesInc = 0;
    for (const auto& r : mon.Reports())
      for (const auto& s : r.SubTaskInfos) {
        objInc += s.Progress.TransferObjCountInc;
        bytesInc += s.Progress.TransferBytesInc;
        for (const auto& o : s.ObjectList) got[o.ObjectName] = o;
      }
    return got.size() == 3;
  }));
  EXPECT_EQ(script->started, (std::vector<std::string>{"fresh"}));
  EXPECT_EQ(got["done-skip"].Status, thriftpeer::TransferObjectStatus::Skip);
  EXPECT_EQ(got["done-skip"].Md5, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(got["done-skip"].CompletedTime, "2024-01-01 10:00:00");
  EXPECT_EQ(got["done-nostatus"].Status, thriftpeer::TransferObjectStatus::Failed);
  EXPECT_EQ(got["fresh"].Status, thriftpeer::TransferObjectStatus::Success);
  EXPECT_EQ(objInc, 3);    // each server-completed object counts once, plus the copy
  EXPECT_EQ(bytesInc, 2);  // the sized one and the copy; the one without size adds none
}

TEST_F(Run, OneTokenRunsOneObjectAtATime) {
  mon.AddSubTask(SubTask(1, {"a", "b", "c", "d"}));
  Start("1", std::string(kQuick) + ",report_tick=50ms");
  ASSERT_TRUE(Until([&] { return withObjects(mon, 1).size() >= 1 && script->started.size() == 4 &&
                                 script->Running() == 0; }));
  EXPECT_EQ(script->maxRunning, 1);
  for (const auto& [key, flow] : script->flows) EXPECT_EQ(flow, 1) << key;
}

TEST_F(Run, LargeObjectWaitsForItsTokensAndHoldsUpThoseBehind) {
  constexpr int64_t GiB = int64_t{1} << 30;
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) names.push_back("small-" + std::to_string(i));
  names.push_back("big");
  names.push_back("behind");
  auto st = SubTask(1, names);
  st.ObjectList[25].__set_Size(12 * GiB);
  mon.AddSubTask(st);
  script->behaviour = [s = script.get()](bee::MigrateKey& key, const Context& ctx) {
    if (s->WaitGate(key.Key, ctx)) key.Status = bee::MigStatusSuccess;
  };
  Start("32", kQuick);
  ASSERT_TRUE(Until([&] { return script->Running() == 25; }));
  // 7 tokens are free: the big object needs 10, and the one behind it waits too.
  EXPECT_FALSE(script->Started("big"));
  EXPECT_FALSE(script->Started("behind"));
  for (int i = 0; i < 3; ++i) script->Open("small-" + std::to_string(i));
  ASSERT_TRUE(Until([&] { return script->Started("big"); }));
  {
    std::lock_guard lk(script->mu);
    EXPECT_EQ(script->flows["big"], 10);
  }
  EXPECT_FALSE(script->Started("behind"));  // 22 + 10 tokens held: none free
  script->Open("small-3");
  ASSERT_TRUE(Until([&] { return script->Started("behind"); }));
  script->OpenAll();
}

TEST_F(Run, StopSignalDrainsAndGivesEveryTokenBack) {
  harness::RecordingMetrics rec;
  mon.AddSubTask(SubTask(1, {"a", "b", "c", "d", "e", "f"}));
  script->behaviour = [](bee::MigrateKey& key, const Context& ctx) {
    ctx.Wait();
    key.Status = bee::MigStatusFailed;
  };
  // Counts the signals delivered, so the test ends only once both were taken.
  std::atomic<int> taken{0};
  auto counting = OnSignal({SIGTERM}, [&](int) { taken.fetch_add(1); });
  ASSERT_TRUE(counting);
  Start("4", kQuick);
  ASSERT_TRUE(Until([&] { return script->Running() == 4; }));
  ASSERT_FALSE(RaiseSignal(SIGTERM));
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(ex->BreakType(), "RcvSignal");
  EXPECT_EQ(script->Running(), 0);
  double sum = 0;
  for (const auto& m : rec.Named("worker.concurrency.quota.num")) sum += m.value;
  EXPECT_EQ(sum, 4);
  // A second signal finds the run over and changes nothing.
  ASSERT_FALSE(RaiseSignal(SIGTERM));
  ASSERT_TRUE(Until([&] { return taken.load() == 2; }));
  EXPECT_EQ(ex->BreakType(), "RcvSignal");
}

TEST_F(Run, AFaultInAnObjectWorkerStillReportsTheObjectFailed) {
  mon.AddSubTask(SubTask(2, {"ok", "boom"}));
  script->behaviour = [](bee::MigrateKey& key, const Context&) {
    if (key.Key == "boom") throw std::runtime_error("engine fault");
    key.Status = bee::MigStatusSuccess;
  };
  Start("", std::string(kQuick) + ",report_tick=50ms");
  auto finished = [&] {
    for (const auto& r : flatten(mon.Reports()))
      for (const auto& s : r)
        if (s.subTask == 2 && s.status == 1) return true;
    return false;
  };
  ASSERT_TRUE(Until(finished));
  bool sawBoom = false;
  for (const auto& r : mon.Reports())
    for (const auto& s : r.SubTaskInfos)
      for (const auto& o : s.ObjectList)
        if (o.ObjectName == "boom") {
          sawBoom = true;
          EXPECT_EQ(o.Status, thriftpeer::TransferObjectStatus::Failed);
          EXPECT_NE(o.ErrorMsg.find("engine fault"), std::string::npos) << o.ErrorMsg;
          EXPECT_EQ(o.CompletedTime.size(), 19u);
        }
  EXPECT_TRUE(sawBoom);
}

// A worker that dies, or a sub-task no engine can be built from, ends the run.
TEST_F(Run, FetchWorkerFaultEndsTheRun) {
  script->throwOnBuild = true;
  mon.AddSubTask(SubTask(1, {"a"}));
  Start("", kQuick);
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(ex->BreakType(), "");
}

TEST_F(Run, ReportWorkerFaultEndsTheRun) {
  script->throwOnProxy = true;
  mon.SetReportProxy("http://proxy-c:3128");
  mon.AddSubTask(SubTask(1, {"a"}));
  Start("", std::string(kQuick) + ",report_tick=30ms");
  ASSERT_TRUE(WaitEnded());
}

TEST_F(Run, NoEngineEndsTheRun) {
  bee::MigratorFactory none;
  auto old = bee::SetMigratorFactory(none);
  mon.AddSubTask(SubTask(1, {"a"}));
  Start("", kQuick);
  ASSERT_TRUE(WaitEnded());
  EXPECT_TRUE(script->started.empty());
  bee::SetMigratorFactory(old);
}

}  // namespace
}  // namespace convoy::tests::executor

// Runs that ended through RPC time-outs leave abandoned attempts on the RPC
// library's process-wide pools; the test process ends without tearing those
// pools down underneath them, as the executor program does.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}
