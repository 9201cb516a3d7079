// The built executor end to end: started with its flags against the scripted
// MonitorService, copying real objects between real stores on loopback
// (files on tmpfs, nginx, s3rver, the Nox test store), with the stores'
// faults armed and the process stopped in mid-copy. Every result is read
// from the monitor's report log and every target is compared with its source.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "api/noxv4_operator.h"
#include "api/s3v4_operator.h"
#include "bee/test_util.h"
#include "lib/platform/format.h"
#include "lib/platform/http/body.h"
#include "tests/fakes/monitor_service/monitor_service_fake.h"
#include "tests/harness/nginx.h"
#include "tests/harness/process.h"
#include "tests/harness/s3rver.h"
#include "tests/nox_ops/op_test_util.h"
#include "tests/signing/nox_store_server.h"

namespace convoy::tests::executor_e2e {
namespace {

using namespace std::chrono_literals;
using bee::testutil::lzmaCrc;
using bee::testutil::pattern;
using harness::ChildProcess;
using thriftpeer::ObjectReport;
using thriftpeer::ProtoVersion;
using thriftpeer::TransferObjectStatus;

constexpr char kRegion[] = "cn-test-1";
constexpr char kAK[] = "E2EAK";
constexpr char kSK[] = "e2e-test-only-secret";
constexpr size_t kMiB = 1 << 20;
constexpr char kWorker[] = "21-e2e-0-1700000000";
// Every wait of the run shrunk; the engine's re-copy and part waits too.
constexpr char kQuickTiming[] =
    "report_tick=200ms,not_ready_sleep=50ms,retry_backoff=10ms,retry_count=1,rpc_timeout=20s,"
    "verify_retry_base=10ms,part_retry_step=10ms";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += Sprintf("%02x", c);
  return out;
}

std::string md5Hex(std::string_view data) {
  auto d = bee::testutil::evpMd5(data);
  return hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Equal bytes, told without printing them.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size() << " were expected, first difference at "
                                       << at;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A directory on tmpfs, removed with everything in it.
class ShmDir {
 public:
  ShmDir() {
    std::string tmpl = "/dev/shm/convoy-e2e-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ShmDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // The directory as a file bucket: its path with a trailing "/".
  std::string bucket(const std::string& sub = "") const {
    std::string p = path_ + "/" + sub;
    std::filesystem::create_directories(p);
    return sub.empty() ? p : p + "/";
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

thriftpeer::BucketInfo fileBucket(const std::string& dir) {
  thriftpeer::BucketInfo b;
  b.BucketName = dir;
  b.Proto = ProtoVersion::FilePosix;
  return b;
}

thriftpeer::BucketInfo storeBucket(ProtoVersion::type proto, const std::string& name, const std::string& endpoint,
                                   const std::string& ak, const std::string& sk) {
  thriftpeer::BucketInfo b;
  b.BucketName = name;
  b.Proto = proto;
  b.Endpoint = endpoint;
  b.Region = kRegion;
  b.AK = ak;
  b.SK = sk;
  return b;
}

// One object of a sub-task, and the target name it gets ("" keeps its own).
struct ObjSpec {
  std::string name;
  std::string rename;
};

thriftpeer::GetTransferContentResp subTask(int64_t id, thriftpeer::BucketInfo src, thriftpeer::BucketInfo dst,
                                           const std::vector<ObjSpec>& objects) {
  thriftpeer::GetTransferContentResp r;
  r.SubTaskKey = "subtask-" + std::to_string(id);
  r.SubTaskID = id;
  r.Source = std::move(src);
  r.target = std::move(dst);
  // Each part may fail twice before its flow gives up.
  r.RetryCount = 3;
  r.RetryInitialBackoffMs = 10;
  for (const auto& o : objects) {
    thriftpeer::ObjectInfo info;
    info.ObjectName = o.name;
    if (!o.rename.empty()) info.__set_ReName(o.rename);
    r.ObjectList.push_back(info);
  }
  return r;
}

// What one executor process did: its exit status, every object report by
// object name (in arrival order) and its log.
struct RunResult {
  std::optional<int> status;
  std::map<std::string, std::vector<ObjectReport>> reports;
  std::string log;
  std::vector<thriftpeer::ReportTransferTaskInfoReq> raw;

  const ObjectReport& only(const std::string& name) const {
    static const ObjectReport none;
    auto it = reports.find(name);
    EXPECT_TRUE(it != reports.end() && it->second.size() == 1)
        << name << " reported " << (it == reports.end() ? 0 : it->second.size()) << " times";
    return it == reports.end() || it->second.empty() ? none : it->second.front();
  }
};

std::map<std::string, std::vector<ObjectReport>> byName(const std::vector<thriftpeer::ReportTransferTaskInfoReq>& rs) {
  std::map<std::string, std::vector<ObjectReport>> out;
  for (const auto& r : rs)
    for (const auto& s : r.SubTaskInfos)
      for (const auto& o : s.ObjectList) out[o.ObjectName].push_back(o);
  return out;
}

struct RunOptions {
  std::vector<std::string> flags;
  std::string timing = kQuickTiming;
  // Called once the process runs; returns when the run may be judged (by
  // default: once every object was reported), after which it is stopped.
  std::function<void(fakes::MonitorServiceFake&, ChildProcess&)> during;
  std::chrono::seconds wait = 180s;
};

RunOptions withFlags(std::vector<std::string> flags) {
  RunOptions o;
  o.flags = std::move(flags);
  return o;
}

// Runs the executor program on one sub-task until every object of it was
// reported, then stops it with SIGTERM.
RunResult runExecutor(const thriftpeer::GetTransferContentResp& task, const RunOptions& opts = {}) {
  fakes::MonitorServiceFake mon;
  mon.AddSubTask(task);
  harness::TempDir logDir;
  std::vector<std::string> argv{EXECUTOR_PATH, "start",   "--server",   mon.Addr(), "--worker_id", kWorker,
                                "--tool",      "true",    "--log",      logDir.file("x.log"),
                                "--logLevel",  "Debug"};
  argv.insert(argv.end(), opts.flags.begin(), opts.flags.end());
  ChildProcess::Options po;
  po.env = {std::string("CONVOY_EXECUTOR_TEST_TIMING=") + opts.timing};
  po.stderrPath = "/dev/null";
  RunResult res;
  auto p = ChildProcess::Spawn(argv, po);
  EXPECT_TRUE(p) << (p ? "" : p.error().Text());
  if (!p) return res;
  if (opts.during) {
    opts.during(mon, **p);
  } else {
    const size_t want = task.ObjectList.size();
    EXPECT_TRUE(mon.WaitFor([&] { return byName(mon.Reports()).size() >= want; }, opts.wait))
        << "reported " << byName(mon.Reports()).size() << " of " << want;
  }
  if ((*p)->Running()) ::kill((*p)->pid(), SIGTERM);
  res.status = (*p)->WaitExit(60s);
  res.raw = mon.Reports();
  res.reports = byName(res.raw);
  res.log = readFile(logDir.file("x.log"));
  return res;
}

class ExecutorE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = tests::NoxStoreServer::Start(
        {.region = kRegion, .v4Keys = {{kAK, kSK, ""}}, .buckets = {{"src", "", false}, {"dst", "", false}}});
    ASSERT_TRUE(s) << s.error().Text();
    nox_ = s->release();
    auto r = harness::S3rverServer::Start("s3b");
    ASSERT_TRUE(r) << r.error().Text();
    s3_ = r->release();
    web_ = new ShmDir();
    auto n = harness::NginxServer::Start({.root = web_->bucket(), .extraLocations = "", .extraHttp = ""});
    ASSERT_TRUE(n) << n.error().Text();
    nginx_ = n->release();
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete web_;
    delete s3_;
    delete nox_;
  }
  void SetUp() override {
    ASSERT_NE(nox_, nullptr) << "the Nox test store did not start";
    ASSERT_NE(s3_, nullptr) << "s3rver did not start";
    ASSERT_NE(nginx_, nullptr) << "nginx did not start";
    ASSERT_FALSE(nox_->ClearFaults());
  }
  void TearDown() override { (void)nox_->ClearFaults(); }

  static thriftpeer::BucketInfo nox(const std::string& bucket) {
    return storeBucket(ProtoVersion::Noxv4, bucket, nox_->Host(), kAK, kSK);
  }
  static thriftpeer::BucketInfo s3(const std::string& bucket = "s3b") {
    return storeBucket(ProtoVersion::S3v4, bucket, s3_->Endpoint(), "S3RVER", "S3RVER");
  }
  static std::shared_ptr<api::Operator> noxOp(const std::string& bucket) {
    return api::NewNoxv4Operator(api::BucketInfo{.Name = bucket, .Region = kRegion, .Endpoint = nox_->Host(),
                                                 .Accesskey = kAK, .Secretkey = kSK},
                                 nullptr);
  }
  static std::shared_ptr<api::Operator> s3Op() {
    return api::NewS3v4Operator(api::BucketInfo{.Name = "s3b", .Region = kRegion, .Endpoint = s3_->Endpoint(),
                                                .Accesskey = "S3RVER", .Secretkey = "S3RVER"},
                                nullptr);
  }
  // The object's bytes as the store serves them ("" and a failure when absent).
  static std::string readBack(api::Operator& op, const std::string& bucket, const std::string& key) {
    auto g = op.GetObject({.Bucket = bucket, .Key = key});
    EXPECT_TRUE(g) << key << ": " << (g ? "" : g.error().RawErr.Text());
    if (!g) return "";
    auto [data, err] = api::noxtest::readBody(*g->Body);
    EXPECT_FALSE(err) << key;
    return data;
  }
  static void put(api::Operator& op, const std::string& bucket, const std::string& key, const std::string& data) {
    http::StringReader body(data);
    ASSERT_TRUE(op.PutObject({.Bucket = bucket, .Key = key, .Length = static_cast<int64_t>(data.size()), .Body = &body}));
  }
  static void fault(const std::string& json) { ASSERT_FALSE(nox_->ArmFault(json)); }

  // The report of a clean copy of `data`: Success, its size, its MD5 when
  // asked for, and its CRC-64 where the target confirmed it (else the
  // server's value, none here).
  static void expectClean(const ObjectReport& r, const std::string& data, bool md5, bool crcConfirmed,
                          const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(r.Status, TransferObjectStatus::Success) << r.ErrorMsg;
    EXPECT_EQ(r.ErrorMsg, "");
    EXPECT_EQ(r.ObjectSize, static_cast<int64_t>(data.size()));
    EXPECT_EQ(r.SubTaskID, 7);
    // An empty object is written without a stream: no checksum is taken.
    EXPECT_EQ(r.Md5, md5 && !data.empty() ? md5Hex(data) : "");
    EXPECT_EQ(r.CRC64, crcConfirmed && !data.empty() ? std::to_string(lzmaCrc(data)) : "");
    EXPECT_FALSE(r.CompletedTime.empty());
  }

  ShmDir dir_;
  static tests::NoxStoreServer* nox_;
  static harness::S3rverServer* s3_;
  static harness::NginxServer* nginx_;
  static ShmDir* web_;
};
tests::NoxStoreServer* ExecutorE2E::nox_ = nullptr;
harness::S3rverServer* ExecutorE2E::s3_ = nullptr;
harness::NginxServer* ExecutorE2E::nginx_ = nullptr;
ShmDir* ExecutorE2E::web_ = nullptr;

// Sizes around the edges the engine treats apart: empty, below and at the
// 1024 bytes where sampled ranges start, and a few MiB.
const std::vector<size_t> kSizes = {0, 1, 1023, 1024, 300001, 5 * kMiB + 3};

std::vector<ObjSpec> writeSources(const std::string& bucket, std::map<std::string, std::string>& data) {
  std::vector<ObjSpec> specs;
  unsigned seed = 1;
  for (size_t size : kSizes) {
    std::string name = "o" + std::to_string(size) + ".bin";
    data[name] = pattern(size, seed++);
    std::filesystem::create_directories(std::filesystem::path(bucket + name).parent_path());
    harness::WriteFile(bucket + name, data[name]);
    specs.push_back({name, ""});
  }
  return specs;
}

TEST_F(ExecutorE2E, LocalFilesWithEveryChecksumAndPacingFlag) {
  // A file target has no CRC-64 of its own to confirm.
  struct Case {
    std::vector<std::string> flags;
    bool md5;
  } cases[] = {
      {{"--md5", "false", "--crc64", "false"}, false},
      {{"--md5", "true", "--crc64", "false"}, true},
      {{"--md5", "false", "--crc64", "true"}, false},
      {{"--md5", "true", "--crc64", "true", "--bandwidth", "8388608", "--mps", "50", "--burst", "2"}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    std::map<std::string, std::string> data;
    const std::string src = dir_.bucket("src" + std::to_string(n));
    const std::string dst = dir_.bucket("dst" + std::to_string(n++));
    auto specs = writeSources(src, data);
    specs.push_back({"sub/dir/nested.bin", ""});
    data["sub/dir/nested.bin"] = pattern(70000, 99);
    std::filesystem::create_directories(src + "sub/dir");
    harness::WriteFile(src + "sub/dir/nested.bin", data["sub/dir/nested.bin"]);
    specs.push_back({"missing.bin", ""});
    auto res = runExecutor(subTask(7, fileBucket(src), fileBucket(dst), specs), withFlags(c.flags));
    EXPECT_EQ(res.status, 0);
    for (const auto& [name, bytes] : data) {
      expectClean(res.only(name), bytes, c.md5, false, name);
      EXPECT_TRUE(sameBytes(readFile(dst + name), bytes)) << name;
    }
    EXPECT_EQ(res.only("missing.bin").Status, TransferObjectStatus::NotExist);
    EXPECT_EQ(res.reports.size(), specs.size());
  }
}


// Both cipher modes between file buckets: the encrypted targets decrypt
// with openssl, and decrypting them again gives the sources back.
TEST_F(ExecutorE2E, EncryptedFileTargetsDecryptWithOpensslAndBack) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  std::map<std::string, std::string> data;
  const std::string src = dir_.bucket("plain"), enc = dir_.bucket("enc"), dec = dir_.bucket("dec");
  auto specs = writeSources(src, data);
  // An empty object is written without a stream, so no encrypted file
  // comes of it: left out here.
  data.erase("o0.bin");
  std::erase_if(specs, [](const ObjSpec& o) { return o.name == "o0.bin"; });
  auto task = subTask(7, fileBucket(src), fileBucket(enc), specs);
  task.__set_SecretAlgorithm("parcel-cbc-encrypt");
  task.__set_SecretKey(key);
  auto res = runExecutor(task, withFlags({"--md5", "true", "--crc64", "true"}));
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.log.find(key), std::string::npos) << "the key never reaches the log";
  for (const auto& [name, bytes] : data) {
    SCOPED_TRACE(name);
    const ObjectReport& r = res.only(name);
    EXPECT_EQ(r.Status, TransferObjectStatus::Success) << r.ErrorMsg;
    EXPECT_EQ(r.ObjectSize, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(r.CRC64, std::to_string(lzmaCrc(bytes))) << "confirmed by the file's trailer";
    // IV, ciphertext, 8-byte trailer: openssl reads what lies between.
    const std::string file = readFile(enc + name);
    ASSERT_GE(file.size(), 24u + 16u);
    harness::WriteFile(dir_.file("ct"), file.substr(16, file.size() - 24));
    const std::string cmd = "/usr/bin/openssl enc -d -aes-256-cbc -K " + hex(key) + " -iv " +
                            hex(file.substr(0, 16)) + " -in " + dir_.file("ct") + " -out " + dir_.file("pt");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(sameBytes(readFile(dir_.file("pt")), bytes));
  }

  auto dtask = subTask(7, fileBucket(enc), fileBucket(dec), specs);
  dtask.__set_SecretAlgorithm("parcel-cbc-decrypt");
  dtask.__set_SecretKey(key);
  auto dres = runExecutor(dtask, withFlags({"--md5", "true", "--crc64", "true"}));
  EXPECT_EQ(dres.status, 0);
  for (const auto& [name, bytes] : data) {
    SCOPED_TRACE(name);
    const ObjectReport& r = dres.only(name);
    EXPECT_EQ(r.Status, TransferObjectStatus::Success) << r.ErrorMsg;
    EXPECT_EQ(r.CRC64, std::to_string(lzmaCrc(bytes))) << "the CRC-64 of the bytes written";
    EXPECT_TRUE(sameBytes(readFile(dec + name), bytes));
  }
}

// URL lists served by nginx, with byte ranges and chunked without a
// length, into the Nox store; and files into s3rver and back out.
TEST_F(ExecutorE2E, UrlListsIntoNoxAndFilesThroughS3rver) {
  std::map<std::string, std::string> data;
  auto specs = writeSources(web_->bucket(), data);
  std::vector<ObjSpec> urls;
  std::map<std::string, std::string> byUrl;
  for (const auto& [name, bytes] : data) {
    for (const std::string prefix : {"/", "/chunked/"}) {
      const std::string url = nginx_->Url(prefix + name);
      urls.push_back({url, "web" + prefix + name});
      byUrl[url] = bytes;
    }
  }
  thriftpeer::BucketInfo web;
  web.BucketName = "urls";
  web.Proto = ProtoVersion::FileUrl;
  auto task = subTask(7, web, nox("dst"), urls);
  task.IsURLTryRangeGet = true;
  auto res = runExecutor(task, withFlags({"--md5", "true", "--crc64", "true"}));
  EXPECT_EQ(res.status, 0);
  auto dst = noxOp("dst");
  for (const auto& o : urls) {
    expectClean(res.only(o.name), byUrl[o.name], true, true, o.name);
    EXPECT_TRUE(sameBytes(readBack(*dst, "dst", o.rename), byUrl[o.name])) << o.rename;
  }

  // Files into s3rver (read back), then from s3rver into files.
  const std::string src = dir_.bucket("s3src");
  data.clear();
  specs = writeSources(src, data);
  std::vector<ObjSpec> in;
  for (const auto& o : specs) in.push_back({o.name, "in/" + o.name});
  auto up = runExecutor(subTask(7, fileBucket(src), s3(), in), withFlags({"--md5", "true", "--crc64", "true"}));
  EXPECT_EQ(up.status, 0);
  auto s3op = s3Op();
  for (const auto& o : in) {
    expectClean(up.only(o.name), data[o.name], true, false, o.name);
    EXPECT_TRUE(sameBytes(readBack(*s3op, "s3b", o.rename), data[o.name])) << o.rename;
  }
  const std::string out = dir_.bucket("s3out");
  std::vector<ObjSpec> back;
  for (const auto& o : in) back.push_back({o.rename, ""});
  auto down = runExecutor(subTask(7, s3(), fileBucket(out), back), withFlags({"--md5", "true", "--crc64", "true"}));
  EXPECT_EQ(down.status, 0);
  for (const auto& o : in) {
    expectClean(down.only(o.rename), data[o.name], true, false, o.rename);
    EXPECT_TRUE(sameBytes(readFile(out + o.rename), data[o.name])) << o.rename;
  }
}

// Faults of the Nox store, one object each. From another of its buckets: a
// source body cut midway ends in Success after a re-copy. From files (the
// CRC-64 is then taken during the copy, so sampled ranges are compared
// too): a target that stores other bytes under a matching CRC-64 ends in
// Success after a re-copy; a CRC-64 that never matches ends Failed.
TEST_F(ExecutorE2E, NoxFaultsEndInRecopyOrFailure) {
  auto src = noxOp("src");
  const std::string trunc = pattern(3 * kMiB + 11, 31);
  put(*src, "src", "trunc", trunc);
  fault(R"({"kind": "drop-body", "op": "get", "key": "trunc", "count": 1})");
  api::noxtest::clearRequests(*nox_);
  auto res = runExecutor(subTask(7, nox("src"), nox("dst"), {{"trunc", "out/trunc"}}),
                         withFlags({"--md5", "true", "--crc64", "true"}));
  EXPECT_EQ(res.status, 0);
  auto dst = noxOp("dst");
  expectClean(res.only("trunc"), trunc, true, true, "trunc");
  size_t reads = 0, writes = 0;
  for (const auto& q : api::noxtest::requests(*nox_)) {
    if (q.method == "GET" && q.path.starts_with("/src/trunc")) ++reads;
    if (q.method == "PUT" && q.path.starts_with("/dst/out/trunc")) ++writes;
  }
  EXPECT_EQ(reads, 2u) << "the cut body was read again";
  EXPECT_EQ(writes, 2u);
  EXPECT_TRUE(sameBytes(readBack(*dst, "dst", "out/trunc"), trunc));

  const std::string files = dir_.bucket("faults");
  const std::string hidden = pattern(200003, 32), bad = pattern(4000, 33);
  harness::WriteFile(files + "hidden", hidden);
  harness::WriteFile(files + "badcrc", bad);
  fault(R"({"kind": "hidden-corrupt", "op": "put", "key": "out/hidden", "count": 1})");
  fault(R"({"kind": "bad-crc", "op": "head", "key": "out/badcrc", "count": -1})");
  res = runExecutor(subTask(7, fileBucket(files), nox("dst"), {{"hidden", "out/hidden"}, {"badcrc", "out/badcrc"}}),
                    withFlags({"--md5", "true", "--crc64", "true"}));
  EXPECT_EQ(res.status, 0);
  expectClean(res.only("hidden"), hidden, true, true, "hidden");
  EXPECT_TRUE(sameBytes(readBack(*dst, "dst", "out/hidden"), hidden));
  EXPECT_GE(count(res.log, "not match"), 1u) << "a sampled range differed";
  const ObjectReport& r = res.only("badcrc");
  EXPECT_EQ(r.Status, TransferObjectStatus::Failed);
  EXPECT_EQ(r.ErrorMsg, "crc verify failed");
  EXPECT_EQ(r.ObjectSize, static_cast<int64_t>(bad.size()));
  EXPECT_EQ(count(res.log, "migrated object crc64 mismatch"), 6u) << "the first copy and 5 re-copies";
}

// Multipart copies of objects of the multipart size and more. A 503 on one
// part ends in Success with the checksums of a clean copy of the same
// bytes; a source whose entity tag no longer matches refuses every ranged
// read (If-Match), and the object ends Failed with its upload aborted.
TEST_F(ExecutorE2E, MultipartPartFailureAndIfMatchRefusal) {
  const std::string files = dir_.bucket("big");
  const std::string big = pattern(100 * kMiB + 7, 41);
  harness::WriteFile(files + "clean", big);
  harness::WriteFile(files + "flaky", big);
  fault(R"({"kind": "status", "status": 503, "op": "part", "key": "mp/flaky", "part": 3, "count": 1})");
  auto res = runExecutor(subTask(7, fileBucket(files), nox("dst"), {{"clean", "mp/clean"}, {"flaky", "mp/flaky"}}),
                         withFlags({"--md5", "true", "--crc64", "true"}));
  EXPECT_EQ(res.status, 0);
  const ObjectReport& clean = res.only("clean");
  const ObjectReport& flaky = res.only("flaky");
  EXPECT_EQ(clean.Status, TransferObjectStatus::Success) << clean.ErrorMsg;
  EXPECT_EQ(flaky.Status, TransferObjectStatus::Success) << flaky.ErrorMsg;
  EXPECT_EQ(flaky.ObjectSize, static_cast<int64_t>(big.size()));
  EXPECT_EQ(flaky.Md5, clean.Md5);
  EXPECT_EQ(flaky.CRC64, clean.CRC64);
  EXPECT_EQ(flaky.CRC64, std::to_string(lzmaCrc(big)));
  auto dst = noxOp("dst");
  EXPECT_TRUE(sameBytes(readBack(*dst, "dst", "mp/flaky"), big));
  EXPECT_TRUE(sameBytes(readBack(*dst, "dst", "mp/clean"), big));

  auto src = noxOp("src");
  put(*src, "src", "changing", big);
  // The metadata read names another entity tag than the object then has.
  fault(R"({"kind": "bad-md5", "op": "head", "key": "changing", "count": 1})");
  api::noxtest::clearRequests(*nox_);
  res = runExecutor(subTask(7, nox("src"), nox("dst"), {{"changing", "mp/changed"}}),
                    withFlags({"--md5", "true", "--crc64", "true"}));
  EXPECT_EQ(res.status, 0);
  const ObjectReport& r = res.only("changing");
  EXPECT_EQ(r.Status, TransferObjectStatus::Failed);
  EXPECT_NE(r.ErrorMsg.find("completed part num is 0"), std::string::npos) << r.ErrorMsg;
  bool refused = false, aborted = false;
  for (const auto& q : api::noxtest::requests(*nox_)) {
    if (q.method == "GET" && q.path.find("/src/changing") != std::string::npos) refused = true;
    if (q.method == "DELETE" && q.path.find("uploadId=") != std::string::npos) aborted = true;
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(aborted) << "the upload is aborted";
  EXPECT_FALSE(dst->HeadObject({.Bucket = "dst", .Key = "mp/changed"}));
  EXPECT_NE(res.log.find("precondition"), std::string::npos) << "the refusal is logged";
}

// A monitor that stops answering: the next report fails after its retries
// and the process ends by itself, status 0, broken by "Disconnect".
TEST_F(ExecutorE2E, SilentMonitorEndsTheProcessWithDisconnect) {
  std::map<std::string, std::string> data;
  const std::string src = dir_.bucket("quiet"), dst = dir_.bucket("quiet-out");
  auto specs = writeSources(src, data);
  RunOptions o;
  // The fetch worker rests long after "not ready"; the report tick finds the
  // silence first.
  o.timing = "report_tick=200ms,not_ready_sleep=30s,retry_backoff=10ms,retry_count=1,rpc_timeout=500ms";
  std::optional<int> exited;
  o.during = [&](fakes::MonitorServiceFake& mon, ChildProcess& p) {
    // Every object reported and the fetch worker resting after "not ready".
    ASSERT_TRUE(mon.WaitFor(
        [&] { return byName(mon.Reports()).size() >= specs.size() && mon.Fetches().size() >= 2; }, 60s));
    mon.GoSilent();
    exited = p.WaitExit(60s);
  };
  auto res = runExecutor(subTask(7, fileBucket(src), fileBucket(dst), specs), o);
  EXPECT_EQ(exited, 0) << "ended by itself";
  EXPECT_EQ(res.status, 0);
  EXPECT_NE(res.log.find("executor loose connection to server, it will be stopped"), std::string::npos);
  EXPECT_NE(res.log.find("type=Disconnect"), std::string::npos);
  for (const auto& [name, bytes] : data) expectClean(res.only(name), bytes, false, false, name);
}

// SIGTERM while objects are being copied (paced by --bandwidth): the process
// ends with status 0 once every worker is back, leaves no process of its
// group, no temporary file, and reports no object twice.
TEST_F(ExecutorE2E, SigtermInMidCopyLeavesNothingBehind) {
  const std::string src = dir_.bucket("slow"), dst = dir_.bucket("slow-out");
  std::vector<ObjSpec> specs;
  for (int i = 0; i < 6; ++i) {
    specs.push_back({"s" + std::to_string(i), ""});
    harness::WriteFile(src + specs.back().name, pattern(2 * kMiB, 50 + i));
  }
  auto tempFiles = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dst))
      if (e.path().string().ends_with(".local.temp")) out.push_back(e.path().string());
    return out;
  };
  RunOptions o;
  o.flags = {"--bandwidth", "1048576", "--crc64", "true", "--burst", "4"};
  pid_t pid = 0;
  std::optional<int> status;
  o.during = [&](fakes::MonitorServiceFake& mon, ChildProcess& p) {
    pid = p.pid();
    // Mid-copy: a target being written holds some bytes, none is complete.
    ASSERT_TRUE(mon.WaitFor(
        [&] {
          for (const auto& f : tempFiles()) {
            std::error_code ec;
            if (std::filesystem::file_size(f, ec) > 0 && !ec) return true;
          }
          return false;
        },
        60s));
    ::kill(p.pid(), SIGTERM);
    status = p.WaitExit(60s);
  };
  auto res = runExecutor(subTask(7, fileBucket(src), fileBucket(dst), specs), o);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(::kill(-pid, 0), -1) << "a process of the executor's group is still there";
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_NE(res.log.find("receive signal: Terminated"), std::string::npos);
  for (const char* worker : {"get obj list from server worker exit", "migrate obj worker exit",
                             "report to server worker exit"})
    EXPECT_NE(res.log.find(worker), std::string::npos) << worker;
  EXPECT_NE(res.log.find("job run end"), std::string::npos) << "the run's wait group drained";
  EXPECT_TRUE(tempFiles().empty());
  for (const auto& [name, reports] : res.reports) EXPECT_EQ(reports.size(), 1u) << name;
  EXPECT_LT(res.reports.size(), specs.size()) << "stopped before every object was copied";
}

}  // namespace
}  // namespace convoy::tests::executor_e2e
