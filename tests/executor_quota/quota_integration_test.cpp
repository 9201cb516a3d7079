// The executor's quota path end to end: the built executor, started with a
// quota key against the scripted MonitorService, finds the quota service by
// DNS through /etc/resolv.conf and draws its bandwidth from three fake quota
// nodes, all in private network and mount namespaces so that the program
// runs exactly as it does in a cluster. Each test runs this binary again,
// filtered to itself, under unshare; that inner run does the work and its
// exit status is the test's verdict.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "lib/qgate/quotas_client.h"
#include "tests/executor_quota/quota_netns.h"
#include "tests/fakes/monitor_service/monitor_service_fake.h"
#include "tests/harness/process.h"

namespace convoy::tests::executor_quota {
namespace {

using namespace std::chrono_literals;
using harness::ChildProcess;
using thriftpeer::ObjectReport;
using thriftpeer::TransferObjectStatus;

// Set in the inner run's environment: a file it creates once its namespaces
// are ready, so that a filter matching nothing cannot pass for a success.
constexpr char kMarkEnv[] = "CONVOY_QUOTA_NETNS_MARK";
constexpr char kDomain[] = "cluster.test";
constexpr char kQuotaKey[] = "qk7";
// Account "21", task "quota".
constexpr char kWorker[] = "21-quota-0-1700000000";
constexpr char kTaskKey[] = "convoy/rate/task_qk7/write";
constexpr char kAccountKey[] = "convoy/rate/account21/write";
constexpr char kClusterKey[] = "convoy/rate/cluster/write";
constexpr char kAcquire[] = "/pb.QgateV2/Acquire";
constexpr int32_t kPutRate = 4;
constexpr size_t kMiB = 1 << 20;
constexpr char kQuickTiming[] =
    "report_tick=200ms,not_ready_sleep=50ms,retry_backoff=10ms,retry_count=1,rpc_timeout=20s,"
    "verify_retry_base=10ms,part_retry_step=10ms";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Bytes that differ by seed and position.
std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = char(x);
  }
  return s;
}

// A token no other text of the run contains by chance.
std::string freshToken() {
  std::random_device rd;
  return "qgt-" + std::to_string(rd()) + "-" + std::to_string(rd());
}

// Outside the namespaces: runs this test again inside fresh ones and judges
// it by that run (false: the body does not run here). Inside: sets the
// namespaces up (true once they are ready).
bool insideNamespaces() {
  if (const char* mark = std::getenv(kMarkEnv)) {
    if (auto err = quota_ns::PrepareNamespace()) {
      ADD_FAILURE() << err.Text();
      return false;
    }
    harness::WriteFile(mark, "ready");
    return true;
  }
  const std::string why = quota_ns::CannotUnshare();
  if (!why.empty()) {
    ADD_FAILURE() << why;
    return false;
  }
  harness::TempDir dir;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> argv = quota_ns::UnshareArgv();
  argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  argv.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
  ChildProcess::Options po;
  po.env = {std::string(kMarkEnv) + "=" + dir.file("ready"), quota_ns::UnshareEnv()};
  auto p = ChildProcess::Spawn(argv, po);
  if (!p) {
    ADD_FAILURE() << "cannot start unshare: " << p.error().Text();
    return false;
  }
  const std::optional<int> status = (*p)->WaitExit(14min);
  EXPECT_EQ(status, std::optional<int>(0)) << "the run inside the namespaces failed; its output is above";
  EXPECT_TRUE(std::filesystem::exists(dir.file("ready"))) << "the inner run never set its namespaces up";
  return false;
}

thriftpeer::BucketInfo fileBucket(const std::string& dir) {
  thriftpeer::BucketInfo b;
  b.BucketName = dir;
  b.Proto = thriftpeer::ProtoVersion::FilePosix;
  return b;
}

// Source files of the given sizes in `src`, one sub-task copying them to `dst`.
struct Copy {
  std::string src, dst;
  std::map<std::string, std::string> data;
  thriftpeer::GetTransferContentResp task;
  int64_t bytes = 0;
};

Copy makeCopy(const harness::TempDir& dir, const std::vector<size_t>& sizes) {
  Copy c;
  c.src = dir.file("src") + "/";
  c.dst = dir.file("dst") + "/";
  std::filesystem::create_directories(c.src);
  std::filesystem::create_directories(c.dst);
  c.task.SubTaskKey = "subtask-7";
  c.task.SubTaskID = 7;
  c.task.Source = fileBucket(c.src);
  c.task.target = fileBucket(c.dst);
  c.task.RetryCount = 3;
  c.task.RetryInitialBackoffMs = 10;
  uint32_t seed = 1;
  for (size_t size : sizes) {
    const std::string name = "o" + std::to_string(seed) + "-" + std::to_string(size) + ".bin";
    c.data[name] = pattern(size, seed++);
    harness::WriteFile(c.src + name, c.data[name]);
    thriftpeer::ObjectInfo info;
    info.ObjectName = name;
    c.task.ObjectList.push_back(info);
    c.bytes += int64_t(size);
  }
  return c;
}

// What one executor process did.
struct ExecutorRun {
  std::optional<int> status;
  std::map<std::string, std::vector<ObjectReport>> reports;
  double seconds = 0;  // from its start to the report of the last object
  std::string log;
  // Every file the run wrote in its working and log directory, its stderr
  // included, by path.
  std::map<std::string, std::string> files;
};

std::map<std::string, std::vector<ObjectReport>> byName(const std::vector<thriftpeer::ReportTransferTaskInfoReq>& rs) {
  std::map<std::string, std::vector<ObjectReport>> out;
  for (const auto& r : rs)
    for (const auto& s : r.SubTaskInfos)
      for (const auto& o : s.ObjectList) out[o.ObjectName].push_back(o);
  return out;
}

// Runs the executor program with the quota key on one sub-task, the quota
// service's domain and token in its environment, until every object was reported or `wait`
// passed, then stops it with SIGTERM.
ExecutorRun runExecutor(const Copy& c, const std::string& token, std::chrono::seconds wait) {
  fakes::MonitorServiceFake mon;
  mon.AddSubTask(c.task);
  harness::TempDir work;
  std::vector<std::string> argv{EXECUTOR_PATH, "start", "--server", mon.Addr(), "--worker_id", kWorker, "--tool",
                                "true", "--log", work.file("executor.log"), "--logLevel", "Debug", "--crc64", "true",
                                "--quotaKey", kQuotaKey};
  ChildProcess::Options po;
  po.env = {std::string("CONVOY_EXECUTOR_TEST_TIMING=") + kQuickTiming, std::string("QVX_K8S_DOMAIN=") + kDomain,
            "QgateToken=" + token};
  po.stderrPath = work.file("stderr.txt");
  // Whatever it writes by a relative path lands where it is read back.
  po.workDir = work.path();
  ExecutorRun run;
  const auto start = std::chrono::steady_clock::now();
  auto p = ChildProcess::Spawn(argv, po);
  EXPECT_TRUE(p) << (p ? "" : p.error().Text());
  if (!p) return run;
  const size_t want = c.task.ObjectList.size();
  EXPECT_TRUE(mon.WaitFor([&] { return byName(mon.Reports()).size() >= want; }, wait))
      << "reported " << byName(mon.Reports()).size() << " of " << want << " objects within " << wait.count() << " s";
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if ((*p)->Running()) ::kill((*p)->pid(), SIGTERM);
  run.status = (*p)->WaitExit(60s);
  run.reports = byName(mon.Reports());
  run.log = readFile(work.file("executor.log"));
  for (const auto& e : std::filesystem::recursive_directory_iterator(work.path()))
    if (e.is_regular_file()) run.files[e.path().string()] = readFile(e.path().string());
  return run;
}

// Every object reported once, Success, and its target equal to its source;
// the token in no file the run wrote.
void expectCleanRun(const ExecutorRun& run, const Copy& c, const std::string& token) {
  EXPECT_EQ(run.status, std::optional<int>(0));
  for (const auto& [name, bytes] : c.data) {
    SCOPED_TRACE(name);
    auto it = run.reports.find(name);
    ASSERT_TRUE(it != run.reports.end()) << "never reported";
    ASSERT_EQ(it->second.size(), 1u);
    EXPECT_EQ(it->second[0].Status, TransferObjectStatus::Success) << it->second[0].ErrorMsg;
    EXPECT_EQ(it->second[0].ObjectSize, int64_t(bytes.size()));
    const std::string got = readFile(c.dst + name);
    EXPECT_TRUE(got == bytes) << got.size() << " bytes where " << bytes.size() << " were copied";
  }
  EXPECT_FALSE(run.log.empty()) << "the run wrote no log";
  for (const auto& [path, text] : run.files)
    EXPECT_EQ(text.find(token), std::string::npos) << "the token is in " << path;
}

class ExecutorQuota : public ::testing::Test {
 protected:
  harness::TempDir dir_;
  const std::string token_ = freshToken();
};

// With a quota key every batch is paid on the task, account and cluster
// keys as PutRate, each key on one node of the three, every call carrying
// the token; the copy itself is untouched.
TEST_F(ExecutorQuota, DrawsTaskAccountAndClusterQuotaWithTheToken) {
  if (!insideNamespaces()) return;
  quota_ns::QuotaNetwork net;
  ASSERT_FALSE(net.Start({.domain = kDomain, .token = token_}));
  // Empty (no stream, so no tokens), tiny, and a few MiB.
  Copy c = makeCopy(dir_, {0, 1, 300001, 3 * kMiB + 7});
  ExecutorRun run = runExecutor(c, token_, 180s);
  expectCleanRun(run, c, token_);

  std::map<std::string, std::set<size_t>> nodesOfKey;
  for (size_t i = 0; i < net.nodes().size(); ++i) {
    for (const auto& call : net.nodes()[i]->Calls()) {
      if (call.method != kAcquire) continue;
      SCOPED_TRACE(call.key);
      EXPECT_EQ(call.quotaType, kPutRate);
      EXPECT_TRUE(call.hasToken && call.token == token_) << "an acquisition without the executor's token";
      nodesOfKey[call.key].insert(i);
    }
  }
  std::set<std::string> keys;
  for (const auto& [key, nodes] : nodesOfKey) {
    keys.insert(key);
    EXPECT_EQ(nodes.size(), 1u) << key << " was sent to more than one node";
  }
  EXPECT_EQ(keys, (std::set<std::string>{kTaskKey, kAccountKey, kClusterKey}));
}

// A bandwidth quota on the task key paces the copy to about that rate.
TEST_F(ExecutorQuota, TaskQuotaPacesTheCopy) {
  if (!insideNamespaces()) return;
  quota_ns::QuotaNetwork net;
  ASSERT_FALSE(net.Start({.domain = kDomain, .token = token_}));
  constexpr uint64_t kQuota = kMiB;  // bytes per second
  // The key's node is the hash's choice: every node gets the quota.
  for (const auto& node : net.nodes()) {
    auto qc = qgate::NewQuotasClient(node->Address(), token_);
    ASSERT_TRUE(qc) << qc.error().Text();
    qgate::pb::AddQuotaInput in;
    in.Key = kTaskKey;
    in.Quota = kQuota;
    in.QuotaType = qgate::pb::QuotaType::PutRate;
    auto out = (*qc)->AddQuota(Background(), in);
    ASSERT_TRUE(out) << out.error().Text();
  }
  Copy c = makeCopy(dir_, {kMiB + 11, kMiB + 13, kMiB + 17, kMiB + 19, kMiB + 23, kMiB + 29});
  ExecutorRun run = runExecutor(c, token_, 300s);
  expectCleanRun(run, c, token_);
  const double rate = double(c.bytes) / run.seconds;
  std::printf("task quota %llu B/s: %lld bytes in %.2f s, %.0f B/s\n", (unsigned long long)kQuota,
              (long long)c.bytes, run.seconds, rate);
  // The node's bucket starts full (one second's worth); past that the copy
  // cannot outrun the quota by much. A node that answers late grants
  // locally, so only a loose bound holds on a loaded machine.
  EXPECT_LT(rate, 3.0 * double(kQuota)) << "the copy was not paced";
}

// A quota service that answers too late, or that cannot be found or
// reached, costs a copy time but never its objects.
TEST_F(ExecutorQuota, MissingOrSlowServiceNeverStopsACopy) {
  if (!insideNamespaces()) return;
  struct Case {
    const char* what;
    bool nodes;
    std::chrono::milliseconds latency;
    bool dnsAnswers;
  } cases[] = {
      {"every node slower than the 30 ms an acquisition gets", true, 200ms, true},
      {"no DNS answer", true, 0ms, false},
      {"the name resolves but nothing listens", false, 0ms, true},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    harness::TempDir dir;
    quota_ns::QuotaNetwork net;
    ASSERT_FALSE(net.Start({.domain = kDomain, .token = token_, .startNodes = k.nodes}));
    for (const auto& node : net.nodes()) node->SetLatency(k.latency);
    if (!k.dnsAnswers) net.dns().Set(quota_ns::ServiceName(kDomain), DnsResponder::Kind::kSilent);
    Copy c = makeCopy(dir, {1, 300001, 2 * kMiB + 3});
    ExecutorRun run = runExecutor(c, token_, 180s);
    expectCleanRun(run, c, token_);
    std::printf("case %d (%s): %.2f s\n", n++, k.what, run.seconds);

    // The run went the quota path: it asked DNS, and reached the nodes where
    // they answer at all.
    size_t asked = 0;
    for (const auto& q : net.dns().Queries()) asked += q.name == quota_ns::ServiceName(kDomain);
    EXPECT_GT(asked, 0u) << "the executor never looked the quota service up";
    if (k.nodes && k.dnsAnswers) {
      size_t acquisitions = 0;
      for (const auto& call : net.AllCalls()) acquisitions += call.method == kAcquire;
      EXPECT_GT(acquisitions, 0u);
    }
  }
}

}  // namespace
}  // namespace convoy::tests::executor_quota
