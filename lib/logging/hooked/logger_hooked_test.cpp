#include "lib/logging/hooked/logger_hooked.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "lib/logging/log.h"
#include "lib/logging/logs/test_support_test.h"
#include "lib/platform/otel/sdk.h"

namespace logging::hooked {
namespace {

using logs::testing::ReadLines;
using logs::testing::TempDir;

std::string readFile(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ChildResult {
  int status = -1;
  std::string out, err;
};

// Runs `fn` in a child process with standard output and error in files.
ChildResult runChild(const std::function<void()>& fn) {
  TempDir d;
  std::string out = d.path + "/out", err = d.path + "/err";
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    fn();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  ChildResult r;
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

// The key=value pairs of a text record, quotes removed.
std::vector<std::pair<std::string, std::string>> pairsOf(const std::string& line) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < line.size()) {
    size_t eq = line.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = line.substr(i, eq - i), val;
    i = eq + 1;
    if (i < line.size() && line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') ++i;
        val += line[i];
      }
      ++i;
    } else {
      size_t sp = line.find(' ', i);
      if (sp == std::string::npos) sp = line.size();
      val = line.substr(i, sp - i);
      i = sp;
    }
    out.emplace_back(key, val);
    while (i < line.size() && line[i] == ' ') ++i;
  }
  return out;
}

std::map<std::string, std::string> mapOf(const std::string& line) {
  auto p = pairsOf(line);
  return {p.begin(), p.end()};
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

class LoggerHookedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    RegisterBackends();
  }
};

TEST_F(LoggerHookedTest, StartLoggerWritesDefaultTextLinesAndTraceLine) {
  auto r = runChild([] { logging::Info("hello %s", "world"); });
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("conf trace enable is  false\n"), std::string::npos) << r.err;
  auto lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  auto kv = pairsOf(lines[0]);
  ASSERT_GE(kv.size(), 5u);
  EXPECT_EQ(kv[0].first, "time");
  EXPECT_EQ(kv[1], (std::pair<std::string, std::string>{"level", "info"}));
  EXPECT_EQ(kv[2], (std::pair<std::string, std::string>{"msg", "[DEFAULT] - hello world"}));
  EXPECT_EQ(kv[3].first, "file");
  EXPECT_EQ(kv[3].second.rfind("logger_hooked_test.cpp:", 0), 0u);
  EXPECT_EQ(kv[4].first, "function");
}

TEST_F(LoggerHookedTest, OutputChoice) {
  TempDir d;
  // Provider 2 without a path: standard output.
  auto r = runChild([] {
    Ops ops;
    ops.Provider = StorageFile;
    ops.LoggerProvider = LoggerHookedProvider;
    auto l = NewLogger(ops);
    if (l) (*l)->Info("to stdout");
  });
  EXPECT_NE(r.out.find("[] - to stdout"), std::string::npos) << r.out;

  // Provider 6 with a path: the file and standard output.
  std::string path = d.path + "/sub/dir/app.log";
  r = runChild([&] {
    Ops ops;
    ops.Path = path;
    ops.Provider = StorageFileAndConsole;
    ops.Prefixs = {"a", "b"};
    ops.LoggerProvider = LoggerHookedProvider;
    auto l = NewLogger(ops);
    if (l) (*l)->Warn("both");
  });
  EXPECT_NE(r.out.find("[a/b] - both"), std::string::npos) << r.out;
  auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(mapOf(lines[0])["msg"], "[a/b] - both");
  EXPECT_EQ(mapOf(lines[0])["level"], "warning");
  // The directories can hold the file: owner-only, with their search bit.
  struct stat st {};
  ASSERT_EQ(::stat((d.path + "/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(LoggerHookedTest, FieldsLocationsAndQuoting) {
  TempDir d;
  Ops ops;
  ops.Path = d.path + "/f.log";
  ops.Provider = StorageFile;
  ops.LoggerProvider = LoggerHookedProvider;
  ops.Prefixs = {"svc"};
  auto built = NewLogger(ops);
  ASSERT_TRUE(built);
  auto l = *built;
  l->WithFields({{"function", "mine"}, {"file", "x.go:1"}, {"k", "a b"}, {"n", 3}})->Info("caller wins");
  int line2 = __LINE__ + 1;
  l->WithDynFields([] { return Fields{{"stage", "copy"}}; })->Error("dyn");
  int line3 = __LINE__ + 1;
  l->WithTraces(convoy::Background())->Debug("traced");
  l->Notice("plain@host/x^y+z");
  auto lines = ReadLines(ops.Path);
  ASSERT_EQ(lines.size(), 4u);
  auto a = pairsOf(lines[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : a) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "file", "function", "k", "n"}));
  EXPECT_EQ(mapOf(lines[0])["function"], "mine");
  EXPECT_EQ(mapOf(lines[0])["file"], "x.go:1");
  EXPECT_NE(lines[0].find("k=\"a b\""), std::string::npos);
  EXPECT_NE(lines[0].find("n=3"), std::string::npos);
  EXPECT_EQ(mapOf(lines[1])["file"], "logger_hooked_test.cpp:" + std::to_string(line2));
  EXPECT_EQ(mapOf(lines[1])["stage"], "copy");
  EXPECT_EQ(mapOf(lines[1])["level"], "error");
  EXPECT_EQ(mapOf(lines[2])["file"], "logger_hooked_test.cpp:" + std::to_string(line3));
  EXPECT_EQ(mapOf(lines[2])["function"], "TestBody");
  // Letters, digits and -._/@^+ stay bare; the prefix's brackets and blanks bring quotes.
  EXPECT_NE(lines[3].find("msg=\"[svc] - plain@host/x^y+z\""), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("level=info"), std::string::npos);
  EXPECT_FALSE(NeedsQuoting("a-b.c_d/e@f^g+h9"));
  EXPECT_TRUE(NeedsQuoting("a b"));
  EXPECT_TRUE(NeedsQuoting("a=b"));
}

TEST_F(LoggerHookedTest, JsonRecordsParseWithPython) {
  TempDir d;
  Ops ops;
  ops.Path = d.path + "/j.log";
  ops.Provider = StorageFile;
  ops.Format = OutputJson;
  ops.LoggerProvider = LoggerHookedProvider;
  auto l = NewLogger(ops);
  ASSERT_TRUE(l);
  (*l)->WithFields({{"a", 1}, {"q", "say \"hi\""}})->Warn("with \"quotes\" and \\");
  std::string script = d.path + "/check.py";
  std::ofstream(script) << "import json,sys\n"
                           "for line in open(sys.argv[1]):\n"
                           "    o = json.loads(line)\n"
                           "    print(','.join(o.keys()))\n"
                           "    print(o['msg'])\n"
                           "    print(o['a'], o['q'], o['level'])\n";
  std::string outFile = d.path + "/py.out";
  std::string cmd = "/usr/bin/python3 " + script + " " + ops.Path + " > " + outFile;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto lines = ReadLines(outFile);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "time,level,msg,a,file,function,q");
  EXPECT_EQ(lines[1], "[] - with \"quotes\" and \\");
  EXPECT_EQ(lines[2], "1 say \"hi\" warning");
}

TEST_F(LoggerHookedTest, RotationByDayHourAndCountOnBothBackEnds) {
  struct Case {
    std::string dur;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"DayDur", {"r.log", "r.log.202401010000", "r.log.202401020000"}},
      {"HourDur", {"r.log", "r.log.202401010000", "r.log.202401010100", "r.log.202401020100"}},
      {"Weekly", {"r.log", "r.log.202401010000", "r.log.202401010100", "r.log.202401020100"}},
  };
  for (auto provider : {LoggerHookedProvider, LoggerJsonProvider}) {
    for (const auto& c : cases) {
      TempDir d;
      convoy::ManualClock clock;  // 2024-01-01T00:00:00Z
      Ops ops;
      ops.Path = d.path + "/r.log";
      ops.Provider = StorageFile;
      ops.FilePerDuration = c.dur;
      ops.LoggerProvider = provider;
      ops.Clock = &clock;
      auto l = NewLogger(ops);
      ASSERT_TRUE(l);
      clock.Advance(std::chrono::minutes(30));
      (*l)->Info("one");
      clock.Advance(std::chrono::minutes(40));
      (*l)->Info("two");
      clock.Advance(std::chrono::hours(24));
      (*l)->Info("three");
      std::vector<std::string> names;
      for (auto& e : std::filesystem::directory_iterator(d.path)) names.push_back(e.path().filename());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.files) << c.dur << " provider " << provider;
      EXPECT_NE(ReadLines(ops.Path).back().find("three"), std::string::npos);
    }
  }

  // KeepFiles: only the newest stay; a size cut opens a further file.
  TempDir d;
  logs::RotatingFile f(d.path + "/k.log", logs::Segmentation::Hour, 2);
  f.SetNamePattern("%Y%m%d%H%M");
  f.SetMaxSize(10);
  convoy::ManualClock clock;
  ASSERT_FALSE(f.Open(clock.Now()));
  ASSERT_FALSE(f.Write("123456\n", clock.Now()));
  ASSERT_FALSE(f.Write("789\n", clock.Now()));  // 11 bytes would pass the limit
  ASSERT_FALSE(f.Flush());
  EXPECT_EQ(readFile(d.path + "/k.log.202401010000"), "123456\n");
  EXPECT_EQ(readFile(d.path + "/k.log.202401010000.1"), "789\n");
  for (int h = 1; h <= 3; ++h) {
    clock.Advance(std::chrono::hours(1));
    ASSERT_FALSE(f.Write("x\n", clock.Now()));
  }
  f.Close();
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(d.path)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"k.log", "k.log.202401010200", "k.log.202401010300"}));
}

TEST_F(LoggerHookedTest, TerminalGetsColouredLayout) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(master);
    ::dup2(slave, 1);
    Ops ops;
    ops.Provider = StorageConsole;
    ops.LoggerProvider = LoggerHookedProvider;
    auto l = NewLogger(ops);
    if (l) (*l)->WithFields({{"k", "v"}})->Warn("short");
    std::fflush(stdout);
    std::_Exit(0);
  }
  ::close(slave);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(got.rfind("\x1b[33mWARN\x1b[0m[", 0), 0u) << got;
  // The message is padded to 44 characters before the coloured fields.
  std::string padded = "[] - short" + std::string(44 - 10, ' ') + " \x1b[33mfile\x1b[0m=";
  EXPECT_NE(got.find(padded), std::string::npos) << got;
  EXPECT_NE(got.find("\x1b[33mk\x1b[0m=v"), std::string::npos) << got;
}

TEST_F(LoggerHookedTest, FatalEndsTheProcessEvenAboveThreshold) {
  auto r = runChild([] {
    Ops ops;
    ops.Provider = StorageConsole;
    ops.LoggerProvider = LoggerHookedProvider;
    auto l = NewLogger(ops);
    if (!l) return;
    (*l)->SetLevel(LevelPanic);
    (*l)->Error("hidden");
    (*l)->Fatal("gone");
    std::puts("after fatal");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(LoggerHookedTest, CloneKeepsConstructionLevel) {
  TempDir d;
  Ops ops;
  ops.Path = d.path + "/c.log";
  ops.Provider = StorageFile;
  ops.LogLevel = LevelInfo;
  ops.LoggerProvider = LoggerHookedProvider;
  auto l = *NewLogger(ops);
  l->SetLevel(LevelError);
  l->Info("dropped");
  auto c = l->Clone();
  c->Info("kept");
  auto lines = ReadLines(ops.Path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(mapOf(lines[0])["msg"], "[] - kept");
}

TEST_F(LoggerHookedTest, TracedRecordsBecomeOneSpanEventAndKeysStayHidden) {
  TempDir d;
  auto exp = std::make_shared<otel::InMemoryExporter>();
  auto tp = otel::NewSdkTracerProvider({.sampler = otel::AlwaysOn(), .processors = {otel::NewSimpleSpanProcessor(exp)}});
  Ops ops;
  ops.Path = d.path + "/t.log";
  ops.Provider = StorageFile;
  ops.LoggerProvider = LoggerHookedProvider;
  auto l = *NewLogger(ops);  // joins tracing once
  l->StartLogger();          // and again: the hook is replaced, not doubled
  auto [ctx, span] = tp->GetTracer("t")->Start(convoy::WithValue(convoy::Background(), "user_id", std::string("u7")), "s");
  l->WithTraces(ctx)->Warn("careful");
  // Through field layers the context travels as "inner_context", which the hook takes.
  l->WithDynFields([] { return Fields{{"stage", "copy"}}; })->WithTraces(ctx)->Error("failed");
  span->End();
  auto spans = exp->GetSpans();
  ASSERT_EQ(spans.size(), 1u);
  ASSERT_EQ(spans[0].events.size(), 3u);  // log, log, exception
  EXPECT_EQ(spans[0].events[2].name, "exception");
  EXPECT_EQ(spans[0].status.code, otel::StatusCode::Error);
  EXPECT_EQ(spans[0].status.description, "failed");
  auto lines = ReadLines(ops.Path);
  ASSERT_EQ(lines.size(), 2u);
  for (auto& line : lines) {
    auto rec = mapOf(line);
    EXPECT_EQ(rec["trace_id"], span->GetSpanContext().traceId.String());
    EXPECT_EQ(rec["span_id"], span->GetSpanContext().spanId.String());
    EXPECT_EQ(rec["user_id"], "u7");
    EXPECT_EQ(rec.count("inner_context"), 0u);
  }
  EXPECT_EQ(mapOf(lines[1])["stage"], "copy");

  // Tracing on: the endpoint line is written, the keys are not.
  auto r = runChild([] {
    Ops o;
    o.Provider = StorageConsole;
    o.LoggerProvider = LoggerHookedProvider;
    o.TraceConfig.EnableTracing = true;
    o.TraceConfig.LocalTest = true;
    o.TraceConfig.ExportAK = "app-key-do-not-show";
    o.TraceConfig.ExportSK = "secret-key-do-not-show";
    auto built = NewLogger(o);
    if (built) (*built)->Info("up");
  });
  EXPECT_NE(r.err.find("conf trace enable is  true\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("trace endpoint is  "), std::string::npos) << r.err;
  EXPECT_EQ((r.out + r.err).find("do-not-show"), std::string::npos);
}

}  // namespace
}  // namespace logging::hooked
