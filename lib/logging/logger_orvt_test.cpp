#include "lib/logging/logger_orvt.h"

#include <gtest/gtest.h>

#include "lib/logging/log.h"
#include "lib/logging/logs/span_context.h"
#include "lib/logging/logs/test_support_test.h"
#include "lib/logging/wrappers.h"
#include "lib/platform/worker.h"

namespace logging {
namespace {

using logs::testing::ReadLines;

Ops fileOps(std::string path, std::string prefix, convoy::Clock* clock) {
  Ops ops;
  ops.Path = std::move(path);
  ops.Prefixs = {std::move(prefix)};
  ops.Clock = clock;
  return ops;
}

struct Counted {
  int* n;
  std::string String() const {
    ++*n;
    return "counted";
  }
};

class OrvtTest : public ::testing::Test {
 protected:
  void SetUp() override { logs::testing::UseUtcAndFixedEnv(); }
  void TearDown() override { logs::SetEnvironment(nullptr); }

  std::shared_ptr<Logger> make(std::vector<std::string> prefixs, Level level = LevelTrace) {
    Ops ops;
    ops.Path = path;
    ops.Prefixs = std::move(prefixs);
    ops.LogLevel = level;
    ops.Clock = &clock;
    auto logger = NewLogger(ops);
    EXPECT_TRUE(logger.has_value());
    return *logger;
  }
  // What the facade adds after the leveled logger's columns.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& l : ReadLines(path)) {
      auto at = l.find(" 0 ");  // the span column ends the fixed columns
      out.push_back(at == std::string::npos ? l : l.substr(at + 3));
    }
    return out;
  }

  logs::testing::TempDir dir;
  std::string path = dir.path + "/orvt.log";
  convoy::ManualClock clock;
};

TEST(Ops, DefaultsAndBackEndChoice) {
  Ops ops;
  ops.SetDefault();
  EXPECT_EQ(ops.Provider, StorageFile);
  EXPECT_EQ(ops.KeepFiles, 10);
  EXPECT_EQ(ops.FilePerDuration, "HourDur");
  EXPECT_EQ(ops.LoggerProvider, LoggerOrvtProvider);
  EXPECT_EQ(ops.LogLevel, LevelTrace);

  struct Case {
    FileDuration in;
    std::string seg;
  } segs[] = {{"HourDur", "Hour"}, {"DayDur", "Day"}, {"MonthDur", "No"}, {"", "No"}};
  for (const auto& c : segs) EXPECT_EQ(GetSegDuration(c.in), c.seg) << c.in;

  logs::testing::TempDir dir;
  Ops five;
  five.Path = dir.path + "/x.log";
  five.LoggerProvider = static_cast<LoggerProvider>(5);
  auto built = NewLogger(five);
  ASSERT_TRUE(built.has_value());
  EXPECT_NE(std::dynamic_pointer_cast<LoggerOrvt>(*built), nullptr);

  Ops bad;
  bad.Provider = static_cast<StorageProvider>(3);
  auto failed = NewLogger(bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "No such choices about log provider");
}

TEST_F(OrvtTest, MessageLayoutNeverReadsCallerTextAsAFormat) {
  auto tool = make({"[tool server]"});
  tool->StartLogger();
  tool->Info("100% done");
  auto fields = tool->WithFields({{"b", 2}, {"a", "x%s"}, {"z%d", "k"}});
  fields->Info("50%");
  fields->Warn("%d items", 3);
  auto replaced = std::dynamic_pointer_cast<LoggerOrvt>(tool->WithFields({{"a", 1}}));
  replaced->WithFields({{"a", 2}})->Info("replaced");
  replaced->Info("kept");
  tool->Info("say \"hi\" %s", "there");
  tool->WithTraces(convoy::Background())->Info("no span");
  tool->Flush();
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "[[tool server]] msg=\"100% done\" ",
                            "[[tool server]] msg=\"50%\" [a=x%s b=2 z%d=k]",
                            "[[tool server]] msg=\"3 items\" [a=x%s b=2 z%d=k]",
                            "[[tool server]] msg=\"replaced\" [a=2]",
                            "[[tool server]] msg=\"kept\" [a=1]",
                            "[[tool server]] msg=\"say \"hi\" there\" ",
                            "[[tool server]] msg=\"no span\" [span_id=0000000000000000 "
                            "trace_flags=00 trace_id=00000000000000000000000000000000]",
                        }));
  tool->Stop();
}

TEST_F(OrvtTest, PrefixesJoinInOneBracketAndThreadIdsShowWhenAsked) {
  auto logger = make({"one", "two%d"});
  logger->StartLogger();
  logger->Info("n=%d", 5);
  SetShowThreadId(true);
  logger->Info("with id");
  logger->WithFields({{"k", "v"}})->Info("with id and field");
  SetShowThreadId(false);
  logger->Stop();
  auto got = messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "[one two%d] msg=\"n=5\" ");
  EXPECT_TRUE(got[1].starts_with("[one two%d] msg=\"with id\" [gid=")) << got[1];
  EXPECT_TRUE(got[2].starts_with("[one two%d] msg=\"with id and field\" [k=v gid=")) << got[2];
}

TEST_F(OrvtTest, LevelsAreSharedAndCheckedBeforeFormatting) {
  auto logger = make({"p"}, LevelInfo);
  logger->Info("before start");  // lost: not started
  logger->StartLogger();
  int printed = 0;
  logger->Debug("%v", Counted{&printed});
  logger->WithFields({{"f", 1}})->Debug("%v", Counted{&printed});
  EXPECT_EQ(printed, 0);

  auto clone = logger->Clone();
  clone->SetLevel(LevelError);  // the clone shares the leveled logger
  logger->Warn("filtered");
  logger->Error("error");
  clone->SetLevel(LevelPanic);
  logger->Fatal("silenced");
  logger->SetLevel(LevelDebug);  // below the providers' level: Debug stays out
  logger->Debug("still out");
  logger->Info("info again");
  logger->Stop();
  EXPECT_EQ(messages(), (std::vector<std::string>{"[p] msg=\"error\" ", "[p] msg=\"info again\" "}));
}

TEST_F(OrvtTest, LocationNamesTheCallerThroughEveryWrapper) {
  auto logger = make({"p"});
  std::string globalPath = dir.path + "/global.log";
  ASSERT_TRUE(Init(fileOps(globalPath, "g", &clock)).has_value());
  StartLogger();
  logger->StartLogger();
  auto dyn = logger->WithDynFields([] { return Fields{{"d", 1}}; });
  auto layer = dyn->WithFields({{"s", 2}});

  std::vector<int> lines;
  lines.push_back(__LINE__), Info("package level");
  lines.push_back(__LINE__), logger->Info("direct");
  lines.push_back(__LINE__), dyn->Info("dyn");
  lines.push_back(__LINE__), layer->Warn("layer");
  lines.push_back(__LINE__), logger->WithTraces(convoy::Background())->Error("traces");
  Flush();
  logger->Flush();

  auto all = ReadLines(globalPath);
  for (const auto& l : ReadLines(path)) all.push_back(l);
  ASSERT_EQ(all.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(all[i].find(" logger_orvt_test.cpp:" + std::to_string(lines[i]) + " "),
              std::string::npos)
        << all[i];
  }
  EXPECT_NE(all[3].find("[d=1 s=2]"), std::string::npos) << all[3];

  // With Package the location leads with the calling function.
  Ops pkg = fileOps(dir.path + "/pkg.log", "p", &clock);
  pkg.Package = true;
  auto withPkg = *NewLogger(pkg);
  withPkg->StartLogger();
  withPkg->Info("pkg");
  withPkg->Stop();
  auto pkgLines = ReadLines(dir.path + "/pkg.log");
  ASSERT_EQ(pkgLines.size(), 1u);
  EXPECT_NE(pkgLines[0].find("TestBody() logger_orvt_test.cpp:"), std::string::npos) << pkgLines[0];

  Stop();
  logger->Stop();
}

TEST_F(OrvtTest, InitReplacesTheProcessWideLoggerAndTheFirstKeepsRunning) {
  std::string a = dir.path + "/a.log", b = dir.path + "/b.log";
  auto first = *Init(fileOps(a, "A", &clock));
  first->StartLogger();
  auto second = *Init(fileOps(b, "B", &clock));
  StartLogger();
  EXPECT_EQ(GlobalLogger(), second);
  Info("to the second");
  first->Info("first still runs");
  convoy::ReportFault("worker \"copy\" failed: %d");  // faults are logged too
  Flush();
  first->Stop();
  Stop();
  auto inA = ReadLines(a), inB = ReadLines(b);
  ASSERT_EQ(inA.size(), 1u);
  EXPECT_NE(inA[0].find("[A] msg=\"first still runs\""), std::string::npos);
  ASSERT_EQ(inB.size(), 2u);
  EXPECT_NE(inB[0].find("[B] msg=\"to the second\""), std::string::npos);
  EXPECT_TRUE(inB[1].starts_with("Error ")) << inB[1];
  EXPECT_NE(inB[1].find("msg=\"worker \"copy\" failed: %d\""), std::string::npos) << inB[1];
}

}  // namespace
}  // namespace logging
