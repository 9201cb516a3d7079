// One object's migration end to end: local files (plain and encrypted),
// nginx (ranges and chunked replies), s3rver (single and multipart, read
// back) and the Nox test store, whose faults drive part roll-backs, failed
// verifications and refused ranged reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "api/file_operator.h"
#include "api/http_operator.h"
#include "api/noxv1_operator.h"
#include "api/noxv4_operator.h"
#include "api/s3v4_operator.h"
#include "bee/engine.h"
#include "bee/progress.h"
#include "bee/test_util.h"
#include "bee/timings.h"
#include "common/errors.h"
#include "lib/platform/format.h"
#include "tests/harness/nginx.h"
#include "tests/harness/process.h"
#include "tests/harness/recording_metrics.h"
#include "tests/harness/s3rver.h"
#include "tests/harness/skip_clock.h"
#include "tests/nox_ops/op_test_util.h"
#include "tests/signing/nox_store_server.h"

namespace convoy::bee {
namespace {

namespace harness = convoy::tests::harness;
using testutil::evpMd5;
using testutil::lzmaCrc;
using testutil::pattern;

constexpr char kRegion[] = "cn-test-1";
constexpr char kAK[] = "BEEAK";
constexpr char kSK[] = "bee-test-only-secret";
constexpr int64_t kMiB = 1 << 20;

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void setMtime(const std::string& path, int64_t secs) {
  struct timespec ts[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

std::string readBack(api::Operator& op, const std::string& bucket, const std::string& key) {
  auto g = op.GetObject({.Bucket = bucket, .Key = key});
  EXPECT_TRUE(g) << (g ? "" : g.error().RawErr.Text());
  if (!g) return "";
  auto [data, err] = api::noxtest::readBody(*g->Body);
  EXPECT_FALSE(err);
  return data;
}

// A real operator with hooks on two of its calls, to inject what the peers
// cannot be made to do: a fault inside a write, an entity tag in other case.
class HookedOperator final : public api::Operator {
 public:
  explicit HookedOperator(std::shared_ptr<api::Operator> in) : in_(std::move(in)) {}
  std::function<void(api::RespHeadObject&)> onHead;
  std::function<void()> onPut;

  api::OpResult<api::RespAbortUpload> AbortUpload(const api::ReqAbortUpload& r) override { return in_->AbortUpload(r); }
  api::OpResult<api::RespCompleteUpload> CompleteUpload(const api::ReqCompleteUpload& r) override {
    return in_->CompleteUpload(r);
  }
  api::OpResult<api::RespCreateUpload> CreateUpload(const api::ReqCreateUpload& r) override {
    return in_->CreateUpload(r);
  }
  api::OpResult<api::RespDeleteObject> DeleteObject(const api::ReqDeleteObject& r) override {
    return in_->DeleteObject(r);
  }
  api::OpResult<api::RespGetObject> GetObject(const api::ReqGetObject& r) override { return in_->GetObject(r); }
  api::OpResult<api::RespHeadBucket> HeadBucket(const api::ReqHeadBucket& r) override { return in_->HeadBucket(r); }
  api::OpResult<api::RespHeadObject> HeadObject(const api::ReqHeadObject& r) override {
    auto h = in_->HeadObject(r);
    if (h && onHead) onHead(*h);
    return h;
  }
  api::OpResult<api::RespListObjects> ListObjects(api::ReqListObjects& r) override { return in_->ListObjects(r); }
  api::OpResult<api::RespListParts> ListParts(const api::ReqListParts& r) override { return in_->ListParts(r); }
  void ModifyHostConv(const std::string& h, const std::vector<std::string>& a) override { in_->ModifyHostConv(h, a); }
  api::OpResult<api::RespPutObject> PutObject(const api::ReqPutObject& r) override {
    if (onPut) onPut();
    return in_->PutObject(r);
  }
  void SetFileBktScan(bool on) override { in_->SetFileBktScan(on); }
  std::string Type() const override { return in_->Type(); }
  void UpdateProxy(const std::string& p) override { in_->UpdateProxy(p); }
  api::OpResult<api::RespUploadPart> UploadPart(const api::ReqUploadPart& r) override { return in_->UploadPart(r); }
  api::HTTPTransport* getHTTPTransport() override { return in_->getHTTPTransport(); }

 private:
  std::shared_ptr<api::Operator> in_;
};

class TransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = tests::NoxStoreServer::Start(
        {.region = kRegion, .v4Keys = {{kAK, kSK, ""}}, .buckets = {{"src", "", false}, {"dst", "", false}, {"v1b", "v1b-key", false}}});
    ASSERT_TRUE(s) << s.error().Text();
    nox_ = s->release();
    auto r = harness::S3rverServer::Start("s3b");
    ASSERT_TRUE(r) << r.error().Text();
    s3_ = r->release();
    web_ = new harness::TempDir();
    auto n = harness::NginxServer::Start({.root = web_->path(), .extraLocations = "", .extraHttp = ""});
    ASSERT_TRUE(n) << n.error().Text();
    nginx_ = n->release();
  }
  static void TearDownTestSuite() {
    delete nox_;
    delete s3_;
    delete nginx_;
    delete web_;
  }
  void SetUp() override {
    ASSERT_NE(nox_, nullptr) << "the Nox test store did not start";
    ASSERT_NE(s3_, nullptr) << "s3rver did not start";
    ASSERT_NE(nginx_, nullptr) << "nginx did not start";
    ASSERT_FALSE(nox_->ClearFaults());
    saved_ = GlobalTransferTimings();
    GlobalTransferTimings().clock = &clock_;
    ResetSubTaskProgress();
  }
  void TearDown() override { GlobalTransferTimings() = saved_; }

  static std::shared_ptr<api::Operator> noxOp() {
    return NewNoxv4Operator(
        api::BucketInfo{.Name = "dst", .Region = kRegion, .Endpoint = nox_->Host(), .Accesskey = kAK, .Secretkey = kSK},
        nullptr);
  }
  static std::shared_ptr<api::Operator> s3Op() {
    return api::NewS3v4Operator(api::BucketInfo{.Name = "s3b", .Region = kRegion, .Endpoint = s3_->Endpoint(),
                                                .Accesskey = "S3RVER", .Secretkey = "S3RVER"},
                                nullptr);
  }
  static std::shared_ptr<api::Operator> fileOp(bool crcTail = false) { return api::NewFileOperator(nullptr, crcTail); }

  static MigratorInfo info(std::shared_ptr<api::Operator> src, std::shared_ptr<api::Operator> dst) {
    MigratorInfo i;
    i.Src = std::move(src);
    i.Dst = std::move(dst);
    i.Tag = "w1";
    i.AccountID = "21";
    i.TaskName = "t1";
    i.MultipartSize = 100 * kMiB;
    i.Crc64Enable = true;
    i.Md5Enable = true;
    i.MetricEnable = false;
    i.RetryCount = 2;
    i.RetryInitialBackoff = std::chrono::milliseconds(1);
    return i;
  }
  static MigrateKey key(const std::string& src, const std::string& dst, const std::string& k, int flows = 1) {
    MigrateKey m;
    m.SrcBucket = src;
    m.DstBucket = dst;
    m.Key = k;
    m.FlowNum = flows;
    m.SubtaskID = 7;
    return m;
  }
  static void fault(const nlohmann::json& j) { ASSERT_FALSE(nox_->ArmFault(j.dump())); }

  harness::SkipClock clock_;
  TransferTimings saved_;
  harness::TempDir dir_;
  static tests::NoxStoreServer* nox_;
  static harness::S3rverServer* s3_;
  static harness::NginxServer* nginx_;
  static harness::TempDir* web_;
};
tests::NoxStoreServer* TransferTest::nox_ = nullptr;
harness::S3rverServer* TransferTest::s3_ = nullptr;
harness::NginxServer* TransferTest::nginx_ = nullptr;
harness::TempDir* TransferTest::web_ = nullptr;

TEST_F(TransferTest, LocalFilesSinglePathAndSizeChecks) {
  const std::string data = pattern(300000);
  harness::WriteFile(dir_.file("a.bin"), data);
  ::mkdir(dir_.file("out").c_str(), 0700);
  TransferEngine e(info(fileOp(), fileOp()));
  PutSubTaskProgress(7, 1);
  const int64_t before = TransferredBytesTotal().load();
  MigrateKey k = key(dir_.path() + "/", dir_.path() + "/out/", "a.bin");
  e.DoMigrate(k, Background());
  ASSERT_EQ(k.Status, MigStatusSuccess) << k.ErrMsg;
  EXPECT_EQ(readFile(dir_.file("out/a.bin")), data);
  EXPECT_EQ(k.Crc64Calc, lzmaCrc(data));
  EXPECT_EQ(k.Md5, std::string(reinterpret_cast<const char*>(evpMd5(data).data()), 16));
  EXPECT_EQ(k.Size, 300000);
  EXPECT_FALSE(k.CompleteTime.empty());
  EXPECT_EQ(TransferredBytesTotal().load() - before, 300000);
  auto p = LookupSubTaskProgress(7);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->TransferBytes, 300000);
  EXPECT_EQ(p->TransferObjCount, 1);

  // Deletion removes the object at the target under its own key.
  MigrateKey del = key("", dir_.path() + "/out/", "empty-to-delete");
  harness::WriteFile(dir_.file("out/empty-to-delete"), "x");
  del.Type = MigOpDelete;
  e.DoMigrate(del, Background());
  EXPECT_EQ(del.Status, MigStatusSuccess) << del.ErrMsg;
  EXPECT_FALSE(std::ifstream(dir_.file("out/empty-to-delete")).good());

  // An empty object is written without a body: no checksums, one object, no bytes.
  harness::WriteFile(dir_.file("empty.bin"), "");
  MigrateKey z = key(dir_.path() + "/", dir_.path() + "/out/", "empty.bin");
  e.DoMigrate(z, Background());
  ASSERT_EQ(z.Status, MigStatusSuccess) << z.ErrMsg;
  EXPECT_TRUE(std::ifstream(dir_.file("out/empty.bin")).good());
  EXPECT_FALSE(z.Crc64Calc);
  EXPECT_TRUE(z.Md5.empty());
  EXPECT_EQ(p->TransferBytes, 300000);
  EXPECT_EQ(p->TransferObjCount, 2);

  // Size checks against what the target reports: 100/100/90 fails naming the
  // three sizes, and a target reporting no bytes for a non-empty source fails too.
  harness::WriteFile(dir_.file("b.bin"), pattern(100));
  MigrateKey b = key(dir_.path() + "/", dir_.path() + "/out/", "b.bin");
  e.DoMigrate(b, Background());
  ASSERT_EQ(b.Status, MigStatusSuccess) << b.ErrMsg;
  for (const size_t cut : {90, 0}) {
    ASSERT_EQ(::truncate(dir_.file("out/b.bin").c_str(), static_cast<off_t>(cut)), 0);
    MigrateKey v = b;
    v.Crc64.reset();
    Error err = e.Verify(v, 100);
    EXPECT_TRUE(Is(err, common::ErrSizeVerifyFailed)) << cut << ": " << err.Text();
    EXPECT_EQ(v.ErrMsg, "migrated object length mismatch, source size:100 transfer size:100 destination size:" +
                            std::to_string(cut));
  }
}

TEST_F(TransferTest, EncryptedFileTargetsDecryptWithOpensslAndBack) {
  const std::string data = pattern(70001);
  harness::WriteFile(dir_.file("p.bin"), data);
  ::mkdir(dir_.file("enc").c_str(), 0700);
  ::mkdir(dir_.file("dec").c_str(), 0700);
  MigratorInfo ei = info(fileOp(), fileOp(/*crcTail=*/true));
  ei.SecretAlgorithm = "Parcel-CBC-Encrypt";
  ei.SecretKey = "0123456789abcdef0123456789abcdef";
  TransferEngine enc(ei);
  MigrateKey k = key(dir_.path() + "/", dir_.path() + "/enc/", "p.bin");
  enc.DoMigrate(k, Background());
  ASSERT_EQ(k.Status, MigStatusSuccess) << k.ErrMsg;
  const std::string file = readFile(dir_.file("enc/p.bin"));
  ASSERT_EQ(file.size(), data.size() + 40 - data.size() % 16);
  EXPECT_EQ(k.CRC64Str, std::to_string(lzmaCrc(data))) << "verified against the file's trailer";

  // openssl decrypts what lies between the IV and the trailer.
  harness::WriteFile(dir_.file("ct"), file.substr(16, file.size() - 24));
  std::string iv;
  for (unsigned char c : file.substr(0, 16)) iv += Sprintf("%02x", c);
  std::string keyHex;
  for (unsigned char c : ei.SecretKey) keyHex += Sprintf("%02x", c);
  const std::string cmd = "/usr/bin/openssl enc -d -aes-256-cbc -K " + keyHex + " -iv " + iv + " -in " +
                          dir_.file("ct") + " -out " + dir_.file("pt");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(readFile(dir_.file("pt")), data);

  // And back: the encrypted file as a source, written decrypted, judged by the
  // CRC-64 of the decrypted stream against the trailer.
  MigratorInfo di = info(fileOp(/*crcTail=*/true), fileOp());
  di.SecretAlgorithm = "parcel-cbc-decrypt";
  di.SecretKey = ei.SecretKey;
  TransferEngine dec(di);
  MigrateKey d = key(dir_.path() + "/enc/", dir_.path() + "/dec/", "p.bin");
  dec.DoMigrate(d, Background());
  ASSERT_EQ(d.Status, MigStatusSuccess) << d.ErrMsg;
  EXPECT_EQ(readFile(dir_.file("dec/p.bin")), data);
  EXPECT_EQ(d.DstCrc64, lzmaCrc(data));
  EXPECT_EQ(d.Size, static_cast<int64_t>(file.size()) - 8);

  // A wrong key fails the object instead of writing garbage.
  di.SecretKey = std::string(32, 'w');
  di.SkipRetry = true;
  TransferEngine wrong(di);
  MigrateKey w = key(dir_.path() + "/enc/", dir_.path() + "/dec/", "p.bin");
  w.ReName = "wrong.bin";
  wrong.DoMigrate(w, Background());
  EXPECT_EQ(w.Status, MigStatusFailed);
  EXPECT_NE(w.ErrMsg.find("invalid padding"), std::string::npos) << w.ErrMsg;
  EXPECT_FALSE(std::ifstream(dir_.file("dec/wrong.bin")).good());

  // A source too short to be an encrypted file is refused.
  harness::WriteFile(dir_.file("enc/tiny.bin"), "1234567");
  di.SecretKey = ei.SecretKey;
  TransferEngine tiny(di);
  MigrateKey t = key(dir_.path() + "/enc/", dir_.path() + "/dec/", "tiny.bin");
  tiny.DoMigrate(t, Background());
  EXPECT_EQ(t.Status, MigStatusFailed);
}

TEST_F(TransferTest, OverwritePoliciesByOriginLastModified) {
  auto dst = noxOp();
  harness::WriteFile(dir_.file("o.bin"), "fresh bytes");
  setMtime(dir_.file("o.bin"), 1700000000);
  struct Case {
    std::string name;
    OverWritePolicy policy;
    std::optional<int64_t> targetTime;  // none: no target object
    MigStatus want;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"none, same time", OverWriteNone, 1700000000, MigStatusSuccess, false},
      {"none, other time", OverWriteNone, 1600000000, MigStatusSkip, false},
      {"none, missing", OverWriteNone, std::nullopt, MigStatusSuccess, true},
      {"lastmodify, newer target", OverWriteLastModify, 1800000000, MigStatusSkip, false},
      {"lastmodify, older target", OverWriteLastModify, 1600000000, MigStatusSuccess, true},
      {"lastmodify, equal", OverWriteLastModify, 1700000000, MigStatusSuccess, false},
      {"force", OverWriteForce, 1700000000, MigStatusSuccess, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "ow/" + std::to_string(n++);
    if (c.targetTime) {
      // The store's own time is now; the origin's time kept in metadata decides.
      http::StringReader body("old bytes!!");
      ASSERT_TRUE(dst->PutObject({.Bucket = "dst", .Key = target, .Length = 11, .Body = &body,
                                  .UserMeta = {{"response-origin-last-modified", std::to_string(*c.targetTime)}}}));
    }
    MigratorInfo i = info(fileOp(), dst);
    i.Policy = c.policy;
    TransferEngine e(i);
    MigrateKey k = key(dir_.path() + "/", "dst", "o.bin");
    k.ReName = target;
    e.DoMigrate(k, Background());
    EXPECT_EQ(k.Status, c.want) << k.ErrMsg;
    if (c.want == MigStatusSkip) continue;
    const std::string got = readBack(*dst, "dst", target);
    EXPECT_EQ(got, c.copied ? "fresh bytes" : "old bytes!!");
  }
}

TEST_F(TransferTest, NginxRangesAndChunkedReplies) {
  const std::string data = pattern(12 * kMiB + 17);
  harness::WriteFile(web_->file("web.bin"), data);
  auto dst = noxOp();
  for (const std::string path : {"/web.bin", "/chunked/web.bin"}) {
    SCOPED_TRACE(path);
    MigratorInfo i = info(api::NewSimpleHTTPOperator(), dst);
    i.IsSrcURL = true;
    i.IsURLTryRangeGet = true;
    TransferEngine e(i);
    MigrateKey k = key("urls", "dst", nginx_->Url(path));
    k.ReName = "web" + path;
    auto rec = std::make_unique<harness::RecordingMetrics>();
    e.DoMigrate(k, Background());
    ASSERT_EQ(k.Status, MigStatusSuccess) << k.ErrMsg;
    EXPECT_EQ(k.Size, static_cast<int64_t>(data.size()));
    EXPECT_EQ(k.Crc64, lzmaCrc(data));
    EXPECT_EQ(readBack(*dst, "dst", k.ReName), data);
    const bool chunked = path.starts_with("/chunked/");
    // No length: chunks of about 5 MiB (a known length would give 32 MiB ones).
    EXPECT_EQ(rec->Named("object.chunked.pump.data.size").size() >= 2, chunked);
    if (!chunked) {
      EXPECT_TRUE(k.URLSupportRange);
      EXPECT_EQ(rec->Named("object.range.verify").size(), 1u) << "nginx serves the sampled ranges";
    }
  }
  // With range support a URL object of the threshold goes multipart.
  MigratorInfo i = info(api::NewSimpleHTTPOperator(), dst);
  i.IsSrcURL = true;
  i.IsURLTryRangeGet = true;
  i.MultipartSize = 12 * kMiB;
  TransferEngine e(i);
  MigrateKey k = key("urls", "dst", nginx_->Url("/web.bin"), 2);
  k.ReName = "web/multipart";
  e.DoMigrate(k, Background());
  ASSERT_EQ(k.Status, MigStatusSuccess) << k.ErrMsg;
  EXPECT_EQ(readBack(*dst, "dst", k.ReName), data);
}

TEST_F(TransferTest, S3rverSingleAndMultipartReadBack) {
  auto s3 = s3Op();
  const std::string small = pattern(5000, 3), big = pattern(25 * kMiB + 3, 4);
  harness::WriteFile(dir_.file("small"), small);
  harness::WriteFile(dir_.file("big"), big);
  MigratorInfo i = info(fileOp(), s3);
  i.MultipartSize = 20 * kMiB;
  TransferEngine up(i);
  for (auto [name, flows] : {std::pair{"small", 1}, std::pair{"big", 2}}) {
    MigrateKey k = key(dir_.path() + "/", "s3b", name, flows);
    k.ReName = std::string("up/") + name;
    up.DoMigrate(k, Background());
    ASSERT_EQ(k.Status, MigStatusSuccess) << name << ": " << k.ErrMsg;
    EXPECT_EQ(k.Crc64, lzmaCrc(std::string(name) == "small" ? small : big)) << name;
  }
  EXPECT_EQ(readBack(*s3, "s3b", "up/small"), small);
  EXPECT_EQ(readBack(*s3, "s3b", "up/big"), big);

  // s3rver to s3rver, multipart in three flows.
  MigratorInfo j = info(s3, s3);
  j.MultipartSize = 20 * kMiB;
  TransferEngine copy(j);
  MigrateKey k = key("s3b", "s3b", "up/big", 3);
  k.ReName = "copy/big";
  copy.DoMigrate(k, Background());
  ASSERT_EQ(k.Status, MigStatusSuccess) << k.ErrMsg;
  EXPECT_EQ(k.Crc64, lzmaCrc(big));
  EXPECT_EQ(readBack(*s3, "s3b", "copy/big"), big);
}

// A part refused once is re-read alone from its offset: the object's CRC-64
// and MD5 equal a clean run's, and its bytes count once.
TEST_F(TransferTest, NoxPartFailureRollsBack) {
  auto dst = noxOp();
  const std::string data = pattern(35 * kMiB + 5, 8);
  harness::WriteFile(dir_.file("mp.bin"), data);
  MigratorInfo i = info(fileOp(), dst);
  i.MultipartSize = 20 * kMiB;
  i.RetryCount = 3;
  TransferEngine e(i);
  for (int flows : {1, 2}) {
    SCOPED_TRACE(flows);
    fault({{"kind", "status"}, {"status", 503}, {"op", "part"}, {"part", 2}, {"count", 1}});
    PutSubTaskProgress(7, 1);
    const int64_t before = TransferredBytesTotal().load();
    const Duration slept = clock_.Slept();
    MigrateKey k = key(dir_.path() + "/", "dst", "mp.bin", flows);
    k.ReName = "mp/" + std::to_string(flows);
    e.DoMigrate(k, Background());
    ASSERT_EQ(k.Status, MigStatusSuccess) << k.ErrMsg;
    EXPECT_EQ(k.Crc64, lzmaCrc(data));
    EXPECT_EQ(evpMd5(readBack(*dst, "dst", k.ReName)), evpMd5(data));
    EXPECT_EQ(TransferredBytesTotal().load() - before, static_cast<int64_t>(data.size()));
    EXPECT_EQ(LookupSubTaskProgress(7)->TransferBytes, static_cast<int64_t>(data.size()));
    EXPECT_EQ(clock_.Slept() - slept, std::chrono::seconds(10)) << "one part wait of 10 s";
  }
}

TEST_F(TransferTest, NoxBadCrcRecopiesThenFails) {
  auto dst = noxOp();
  harness::WriteFile(dir_.file("c.bin"), pattern(4000));
  fault({{"kind", "bad-crc"}, {"op", "head"}, {"key", "crc/c.bin"}, {"count", -1}});
  TransferEngine e(info(fileOp(), dst));
  harness::RecordingMetrics rec;
  MigrateKey k = key(dir_.path() + "/", "dst", "c.bin");
  k.ReName = "crc/c.bin";
  e.DoMigrate(k, Background());
  EXPECT_EQ(k.Status, MigStatusFailed);
  EXPECT_EQ(k.ErrMsg, "crc verify failed");
  auto mismatches = rec.Named("object.crc64.verify");
  EXPECT_EQ(mismatches.size(), 6u) << "the first attempt and 5 re-copies";
  // 10 + 20 + 40 + 80 + 160 s of waits, plus a random share below 10 s each.
  EXPECT_GE(clock_.Slept(), std::chrono::seconds(310));
  EXPECT_LT(clock_.Slept(), std::chrono::seconds(360));
}

// A copy that failed verification once and then passes is a success with
// no message left from the failed attempt.
TEST_F(TransferTest, NoxBadCrcOnceThenCleanSuccess) {
  auto dst = noxOp();
  harness::WriteFile(dir_.file("c1.bin"), pattern(4000, 2));
  fault({{"kind", "bad-crc"}, {"op", "head"}, {"key", "crc/once"}, {"count", 1}});
  TransferEngine e(info(fileOp(), dst));
  MigrateKey k = key(dir_.path() + "/", "dst", "c1.bin");
  k.ReName = "crc/once";
  e.DoMigrate(k, Background());
  EXPECT_EQ(k.Status, MigStatusSuccess);
  EXPECT_EQ(k.ErrMsg, "");
  EXPECT_EQ(k.Crc64Calc, lzmaCrc(pattern(4000, 2)));
  EXPECT_EQ(k.CRC64Str, std::to_string(lzmaCrc(pattern(4000, 2))));
}

TEST_F(TransferTest, NoxChangedSourceIsRefusedAndTheUploadAborted) {
  auto src = NewNoxv4Operator(
      api::BucketInfo{.Name = "src", .Region = kRegion, .Endpoint = nox_->Host(), .Accesskey = kAK, .Secretkey = kSK},
      nullptr);
  auto dst = noxOp();
  const std::string data = pattern(21 * kMiB, 9);
  http::StringReader body(data);
  ASSERT_TRUE(src->PutObject({.Bucket = "src", .Key = "changing", .Length = static_cast<int64_t>(data.size()), .Body = &body}));
  // The metadata read names another entity tag than the object then has:
  // every ranged read of the copy is refused by its If-Match.
  fault({{"kind", "bad-md5"}, {"op", "head"}, {"key", "changing"}, {"count", 1}});
  MigratorInfo i = info(std::shared_ptr<api::Operator>(std::move(src)), dst);
  i.MultipartSize = 20 * kMiB;
  i.RetryCount = 0;
  TransferEngine e(i);
  api::noxtest::clearRequests(*nox_);
  MigrateKey k = key("src", "dst", "changing", 2);
  k.ReName = "changed";
  e.DoMigrate(k, Background());
  EXPECT_EQ(k.Status, MigStatusFailed);
  EXPECT_NE(k.ErrMsg.find("completed part num is 0"), std::string::npos) << k.ErrMsg;
  bool aborted = false;
  for (const auto& r : api::noxtest::requests(*nox_)) {
    if (r.method == "DELETE" && r.path.find("uploadId=") != std::string::npos) aborted = true;
  }
  EXPECT_TRUE(aborted) << "the upload is aborted";
  EXPECT_FALSE(dst->HeadObject({.Bucket = "dst", .Key = "changed"}));
}

TEST_F(TransferTest, VerificationSamplesRangesFrom1024BytesAndSendsTheCustomerKey) {
  auto dst = noxOp();
  for (const auto& [size, ranges] : {std::pair{1023, 0}, std::pair{1024, 5}}) {
    harness::WriteFile(dir_.file("r.bin"), pattern(static_cast<size_t>(size)));
    harness::RecordingMetrics rec;
    TransferEngine e(info(fileOp(), dst));
    MigrateKey k = key(dir_.path() + "/", "dst", "r.bin");
    k.ReName = "range/" + std::to_string(size);
    api::noxtest::clearRequests(*nox_);
    e.DoMigrate(k, Background());
    ASSERT_EQ(k.Status, MigStatusSuccess) << k.ErrMsg;
    int ranged = 0;
    for (const auto& r : api::noxtest::requests(*nox_)) {
      if (r.method == "GET" && r.path.find(k.ReName) != std::string::npos && !r.header.Get("Range").empty()) ++ranged;
    }
    EXPECT_EQ(ranged, ranges) << size << ": five sampled ranges of 10 bytes from 1024 bytes on";
    auto crc = rec.Named("object.crc64.verify");
    ASSERT_EQ(crc.size(), 1u);
    EXPECT_EQ(crc[0].tags, (common::MetricTags{{"accountID", "21"}, {"taskID", "t1"}, {"workerID", "w1"},
                                               {"result", "match"}, {"objName", "-"}, {"isCrcCal", "cal"}}));
  }

  // Store to store under a customer key: the copy and the verifying metadata
  // request carry it, and the entity tags are compared (and match).
  auto src = std::shared_ptr<api::Operator>(NewNoxv4Operator(
      api::BucketInfo{.Name = "src", .Region = kRegion, .Endpoint = nox_->Host(), .Accesskey = kAK, .Secretkey = kSK},
      nullptr));
  http::StringReader body(pattern(5000));
  ASSERT_TRUE(src->PutObject({.Bucket = "src", .Key = "ssec", .Length = 5000, .Body = &body}));
  // The target names the same entity tag in capitals: tags match without regard to case.
  auto upper = std::make_shared<HookedOperator>(dst);
  upper->onHead = [](api::RespHeadObject& h) {
    if (h.Etag) {
      for (auto& c : *h.Etag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  };
  MigratorInfo i = info(src, upper);
  i.SecretAlgorithm = "sse-c";
  i.SecretKey = "0123456789abcdef0123456789abcdef";
  TransferEngine e(i);
  harness::RecordingMetrics rec;
  api::noxtest::clearRequests(*nox_);
  MigrateKey k = key("src", "dst", "ssec");
  e.DoMigrate(k, Background());
  ASSERT_EQ(k.Status, MigStatusSuccess) << k.ErrMsg;
  EXPECT_EQ(rec.Named("object.etag.verify").size(), 1u);
  EXPECT_EQ(rec.Named("object.etag.verify")[0].tags[3].second, "match");
  int withKey = 0;
  for (const auto& r : api::noxtest::requests(*nox_)) {
    if (r.path.find("/dst") == std::string::npos && r.header.Get("Host").find("dst") == std::string::npos) continue;
    if (r.header.Get("x-nox-server-side-encryption-customer-key") != "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=") continue;
    EXPECT_EQ(r.header.Get("x-nox-server-side-encryption-customer-algorithm"), "AES256");
    EXPECT_EQ(r.header.Get("x-nox-server-side-encryption-customer-key-md5"), Base64(Md5Bytes(i.SecretKey)));
    ++withKey;
  }
  EXPECT_GE(withKey, 2) << "the PUT and the verifying HEAD";
}

// The v1 source answers every read with the whole object: its objects are
// copied in one stream at any size, and no sampled range is compared.
TEST_F(TransferTest, NoxV1SourceTakesTheSinglePath) {
  auto v1 = std::shared_ptr<api::Operator>(
      api::NewNoxv1Operator({.Name = "v1b", .Endpoint = nox_->Endpoint(), .Accesskey = "v1b-key"}));
  ASSERT_TRUE(v1);
  const std::string data = pattern(3 * kMiB, 11);
  http::StringReader body(data);
  ASSERT_TRUE(v1->PutObject({.Bucket = "v1b", .Key = "old", .Length = static_cast<int64_t>(data.size()), .Body = &body}));
  auto dst = noxOp();
  MigratorInfo i = info(v1, dst);
  i.MultipartSize = kMiB;
  TransferEngine e(i);
  harness::RecordingMetrics rec;
  MigrateKey k = key("v1b", "dst", "old", 3);
  k.ReName = "from-v1";
  e.DoMigrate(k, Background());
  ASSERT_EQ(k.Status, MigStatusSuccess) << k.ErrMsg;
  EXPECT_EQ(readBack(*dst, "dst", "from-v1"), data);
  EXPECT_TRUE(rec.Named("object.range.verify").empty());
  for (const auto& m : rec.Named("object.migrate.timeConsuming.us")) EXPECT_EQ(m.tags[0].second, "UploadSingle");
}

TEST_F(TransferTest, AdmissionQuotaAndCancellation) {
  harness::WriteFile(dir_.file("q.bin"), pattern(600000));
  ::mkdir(dir_.file("qo").c_str(), 0700);
  auto scripted = std::make_shared<testutil::ScriptedQuota>();
  std::string addr;
  auto savedHooks = GlobalEngineHooks();
  GlobalEngineHooks().newQuotaClient = [&](const std::string& kind, const std::string& a, const std::string& token)
      -> Result<std::unique_ptr<QuotaAcquirer>> {
    EXPECT_EQ(kind, "dns");
    EXPECT_EQ(token, "quota-token");
    addr = a;
    struct Fwd : QuotaAcquirer {
      std::shared_ptr<testutil::ScriptedQuota> q;
      QuotaGrant Acquire(const Context& c, const std::string& k, const std::string& m, int64_t n) override {
        return q->Acquire(c, k, m, n);
      }
    };
    auto f = std::make_unique<Fwd>();
    f->q = scripted;
    return std::unique_ptr<QuotaAcquirer>(std::move(f));
  };
  GlobalEngineHooks().newMetricsClient = [](const std::string&) { return nullptr; };
  MigratorInfo i = info(fileOp(), fileOp());
  i.Mps = 1;
  i.LimiterKey = "task9";
  i.LimiterToken = "quota-token";
  TransferEngine e(i);
  GlobalEngineHooks() = savedHooks;
  ASSERT_TRUE(e.hasQuotaClient());
  EXPECT_TRUE(addr.starts_with("convoy-qgate.convoy.svc.")) << addr;
  EXPECT_TRUE(addr.ends_with(":8971")) << addr;
  for (int n = 0; n < 3; ++n) {
    MigrateKey k = key(dir_.path() + "/", dir_.path() + "/qo/", "q.bin");
    k.ReName = std::to_string(n);
    e.DoMigrate(k, Background());
    ASSERT_EQ(k.Status, MigStatusSuccess) << k.ErrMsg;
  }
  EXPECT_GE(clock_.Slept(), std::chrono::seconds(2)) << "one object a second";
  for (const std::string key : {"convoy/rate/task_task9/write", "convoy/rate/account21/write", "convoy/rate/cluster/write"}) {
    EXPECT_EQ(scripted->On(key).size(), 6u) << key << ": two batches of 512 KiB per object";
  }

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  MigrateKey k = key(dir_.path() + "/", dir_.path() + "/qo/", "q.bin");
  e.DoMigrate(k, ctx);
  EXPECT_EQ(k.Status, MigStatusFailed);
  EXPECT_EQ(k.ErrMsg, "executor running context is canceled");
}

// A fault thrown inside an attempt fails the object; it never reads as a success.
TEST_F(TransferTest, FaultInsideAnAttemptFailsTheObject) {
  harness::WriteFile(dir_.file("f.bin"), pattern(1000));
  ::mkdir(dir_.file("fo").c_str(), 0700);
  auto target = std::make_shared<HookedOperator>(fileOp());
  target->onPut = [] { throw std::runtime_error("disk on fire"); };
  MigratorInfo i = info(fileOp(), target);
  TransferEngine e(i);
  MigrateKey k = key(dir_.path() + "/", dir_.path() + "/fo/", "f.bin");
  e.DoMigrate(k, Background());
  EXPECT_EQ(k.Status, MigStatusFailed);
  EXPECT_NE(k.ErrMsg.find("disk on fire"), std::string::npos) << k.ErrMsg;
}

}  // namespace
}  // namespace convoy::bee
