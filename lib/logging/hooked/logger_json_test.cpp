#include "lib/logging/hooked/logger_json.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/logging/hooked/logger_hooked.h"
#include "lib/logging/log.h"
#include "lib/logging/logger_orvt.h"
#include "lib/logging/logs/test_support_test.h"
#include "lib/platform/otel/sdk.h"

namespace logging::hooked {
namespace {

using logs::testing::ReadLines;
using logs::testing::TempDir;

class LoggerJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    RegisterBackends();
    ops.Path = dir.path + "/j.log";
    ops.Provider = StorageFile;
    ops.LoggerProvider = LoggerJsonProvider;
    ops.LogLevel = LevelDebug;
  }
  std::shared_ptr<Logger> make() {
    auto l = NewLogger(ops);
    EXPECT_TRUE(l) << (l ? "" : l.error().Text());
    return l ? *l : nullptr;
  }
  std::vector<nlohmann::ordered_json> records() {
    std::vector<nlohmann::ordered_json> out;
    for (auto& l : ReadLines(ops.Path)) out.push_back(nlohmann::ordered_json::parse(l));
    return out;
  }
  static std::vector<std::string> keys(const nlohmann::ordered_json& j) {
    std::vector<std::string> k;
    for (auto& [key, v] : j.items()) k.push_back(key);
    return k;
  }
  TempDir dir;
  Ops ops;
};

TEST_F(LoggerJsonTest, MembersInOrderParsedByPython) {
  ops.Prefixs = {"a", "b"};
  auto l = make();
  SetShowThreadId(true);
  l->WithFields({{"task", 7}, {"bucket", "b \"1\""}})->Info("copied %d", 3);
  SetShowThreadId(false);
  std::string script = dir.path + "/check.py", out = dir.path + "/py.out";
  std::ofstream(script) << "import json,sys\n"
                           "for line in open(sys.argv[1]):\n"
                           "    o = json.loads(line)\n"
                           "    print(','.join(o.keys()))\n"
                           "    print(o['level'], o['msg'], o['task'], o['bucket'], o['func'], o['caller'].split(':')[0])\n"
                           "    print(type(o['gid']).__name__, len(o['ts']))\n";
  std::string cmd = "/usr/bin/python3 " + script + " " + ops.Path + " > " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto lines = ReadLines(out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "level,ts,caller,func,msg,bucket,task,gid");
  EXPECT_EQ(lines[1], "info [a|b] copied 3 7 b \"1\" TestBody hooked/logger_json_test.cpp");
  EXPECT_EQ(lines[2], "int 28");  // 2024-01-01T00:00:00.000+0000
  auto r = records().at(0);
  EXPECT_FALSE(r.contains("logger"));
  EXPECT_FALSE(r.contains("stacktrace"));
}

TEST_F(LoggerJsonTest, CallerThroughDerivedLoggers) {
  auto l = make();
  int l1 = __LINE__ + 1;
  l->WithFields({{"k", 1}})->Warn("f");
  int l2 = __LINE__ + 1;
  l->WithDynFields([] { return Fields{{"stage", "copy"}}; })->Error("d");
  auto exp = std::make_shared<otel::InMemoryExporter>();
  auto tp = otel::NewSdkTracerProvider({.sampler = otel::AlwaysOn(), .processors = {otel::NewSimpleSpanProcessor(exp)}});
  auto [ctx, span] = tp->GetTracer("t")->Start(convoy::Background(), "s");
  int l3 = __LINE__ + 1;
  l->WithTraces(ctx)->Trace("t");
  auto rs = records();
  ASSERT_EQ(rs.size(), 3u);
  std::string file = "hooked/logger_json_test.cpp:";
  EXPECT_EQ(rs[0]["caller"], file + std::to_string(l1));
  EXPECT_EQ(rs[0]["level"], "warn");
  EXPECT_EQ(rs[1]["caller"], file + std::to_string(l2));
  EXPECT_EQ(rs[1]["stage"], "copy");
  EXPECT_EQ(rs[2]["caller"], file + std::to_string(l3));
  EXPECT_EQ(rs[2]["level"], "debug");
  EXPECT_EQ(rs[2]["trace_id"], span->GetSpanContext().traceId.String());
  EXPECT_EQ(rs[2]["span_id"], span->GetSpanContext().spanId.String());
  EXPECT_EQ(rs[2]["trace_flags"], "01");
}

TEST_F(LoggerJsonTest, CloneTakesLevelAndIsIndependent) {
  auto l = make();
  l->SetLevel(LevelError);
  auto c = l->Clone();
  c->Warn("dropped");
  c->Error("clone error");
  c->SetLevel(LevelDebug);
  c->Info("clone info");
  l->Info("dropped too");
  l->Error("source error");
  auto rs = records();
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0]["msg"], "clone error");
  EXPECT_FALSE(rs[0].contains("func"));
  EXPECT_EQ(rs[1]["msg"], "clone info");
  EXPECT_EQ(rs[2]["msg"], "source error");
  EXPECT_TRUE(rs[2].contains("func"));
}

TEST_F(LoggerJsonTest, OutputChoiceAndFaults) {
  ops.Path.clear();
  for (auto p : {StorageFile, StorageFileAndConsole}) {
    ops.Provider = p;
    auto l = NewLogger(ops);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().Text(), "empty log path");
  }
  // A path below a regular file: the directory error as it is.
  std::ofstream(dir.path + "/plain") << "x";
  ops.Path = dir.path + "/plain/sub/j.log";
  ops.Provider = StorageFile;
  auto bad = NewLogger(ops);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("plain"), std::string::npos);
}

TEST_F(LoggerJsonTest, FatalAbovePanicThresholdWritesAndExits) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto l = NewLogger(ops);
    if (!l) std::_Exit(3);
    (*l)->SetLevel(LevelPanic);
    (*l)->Error("hidden");
    (*l)->Fatal("last words");
    std::_Exit(0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  auto rs = records();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0]["level"], "fatal");
  EXPECT_EQ(rs[0]["msg"], "last words");
}

}  // namespace
}  // namespace logging::hooked

namespace logging::hooked {
namespace {

// Many threads log through both back ends while the level changes: every
// line is one whole record.
TEST_F(LoggerJsonTest, ConcurrentRecordsStayWhole) {
  auto json = make();
  Ops hops = ops;
  hops.Path = dir.path + "/h.log";
  hops.LoggerProvider = LoggerHookedProvider;
  hops.Format = OutputJson;
  auto hooked = *NewLogger(hops);
  constexpr int kThreads = 8, kPer = 200;
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&, t] {
        auto jf = json->WithFields({{"t", t}});
        for (int i = 0; i < kPer; ++i) {
          jf->Error("j %d", i);
          hooked->WithFields({{"t", t}})->Error("h %d", i);
        }
      });
    }
    ts.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        json->SetLevel(i % 2 ? LevelDebug : LevelError);
        hooked->SetLevel(i % 2 ? LevelDebug : LevelError);
      }
    });
  }
  for (const auto& path : {ops.Path, hops.Path}) {
    auto lines = ReadLines(path);
    EXPECT_EQ(lines.size(), size_t{kThreads * kPer}) << path;
    for (auto& l : lines) EXPECT_TRUE(nlohmann::json::accept(l)) << l;
  }
}

}  // namespace
}  // namespace logging::hooked
