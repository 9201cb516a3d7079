#include "executor/executor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "bee/progress.h"
#include "common/log_setup.h"
#include "executor/operators.h"
#include "bee/timings.h"
#include "executor/timing.h"
#include "lib/platform/format.h"

namespace convoy::executor {
namespace {

using namespace std::chrono_literals;
constexpr int64_t GiB = int64_t{1} << 30;

StartFlags flagsWith(std::string workerID) {
  StartFlags f;
  f.Server = "127.0.0.1:1";
  f.WorkerID = std::move(workerID);
  return f;
}

TEST(StartFlags, NumbersAndSwitches) {
  struct Case {
    std::string burst, bandwidth, md5;
    int64_t wantBurst, wantBandwidth;
    bool wantMd5;
  } cases[] = {
      {"", "", "", 32, 0, false},        {"0", "0", "TRUE", 32, 0, false}, {"-5", "-1", "1", 32, 0, false},
      {"abc", "12x", "true", 32, 0, true}, {"1", "1048576", "", 1, 1048576, false},
  };
  for (const auto& c : cases) {
    StartFlags f = flagsWith("12-daily-0-987");
    f.Burst = c.burst;
    f.Bandwidth = c.bandwidth;
    f.Mps = c.bandwidth;
    f.Md5 = c.md5;
    f.Crc64 = c.md5;
    auto e = ExecutorFromFlags(f);
    ASSERT_TRUE(e) << c.burst;
    EXPECT_EQ((*e)->MaxBurst, c.wantBurst) << c.burst;
    EXPECT_EQ((*e)->Bandwidth, c.wantBandwidth) << c.bandwidth;
    EXPECT_EQ((*e)->Mps, c.wantBandwidth) << c.bandwidth;
    EXPECT_EQ((*e)->Md5, c.wantMd5) << c.md5;
    EXPECT_EQ((*e)->Crc64, c.wantMd5) << c.md5;
    EXPECT_EQ((*e)->SubTaskID, -1);
  }
}

TEST(StartFlags, WorkerIdentifierAndLogDefaults) {
  struct Case {
    std::string id, account, task;
  } ok[] = {{"12-daily-0-987", "12", "daily"}, {"12-daily-sync-3-987", "12", "daily-sync"}, {"1-a-b-c-4-5", "1", "a-b-c"}};
  for (const auto& c : ok) {
    auto e = ExecutorFromFlags(flagsWith(c.id));
    ASSERT_TRUE(e) << c.id;
    EXPECT_EQ((*e)->AccountID, c.account);
    EXPECT_EQ((*e)->TaskName, c.task);
  }
  for (std::string bad : {"12-daily-3", "", "nodash"}) {
    auto e = ExecutorFromFlags(flagsWith(bad));
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().Text(), "launch executor: illegal workerID format, " + bad);
  }

  std::string path, prefix;
  StartFlags f = flagsWith("12-daily-0-987");
  ASSERT_TRUE(ExecutorFromFlags(f, &path, &prefix));
  EXPECT_EQ(path, "/opt/lynx/convoy/logs/executor.log");
  EXPECT_EQ(prefix, "[convoy exec]");
  f.Tool = "TRUE";
  auto e = ExecutorFromFlags(f, &path, &prefix);
  EXPECT_FALSE((*e)->Tool);
  f.Tool = "true";
  e = ExecutorFromFlags(f, &path, &prefix);
  EXPECT_TRUE((*e)->Tool);
  EXPECT_EQ(path, "logs/executor.log");
  EXPECT_EQ(prefix, "[tool exec]");
  f.Log = "/tmp/x.log";
  ASSERT_TRUE(ExecutorFromFlags(f, &path, &prefix));
  EXPECT_EQ(path, "/tmp/x.log");
  EXPECT_NE(Sprintf("%+v", **e).find("MaxBurst:32"), std::string::npos);
}

TEST(Timing, DefaultsAndOverrides) {
  Timing d;
  EXPECT_EQ(d.ReportTick, 60s);
  EXPECT_EQ(d.NotReadySleep, 2s);
  EXPECT_EQ(d.RetryInitialBackoff, 5s);
  EXPECT_EQ(d.RetryCount, 5);
  EXPECT_EQ(d.RPCTimeout, 60s);
  auto t = ParseTiming("report_tick=200ms,not_ready_sleep=50ms,retry_backoff=10ms,retry_count=1,rpc_timeout=2s");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ReportTick, 200ms);
  EXPECT_EQ(t->NotReadySleep, 50ms);
  EXPECT_EQ(t->Retry().RetryCount, 1);
  EXPECT_EQ(t->ConnectTimeout, 60s);
  EXPECT_FALSE(t->VerifyRetryBase);
  for (const char* bad : {"tick=1s", "report_tick", "report_tick=soon", "retry_count=-1", "verify_retry_base=-1s"})
    EXPECT_FALSE(ParseTiming(bad)) << bad;
}

// The engine's waits reach the transfer engine; unset ones keep its defaults.
TEST(Timing, EngineWaitsReachTheEngine) {
  bee::TransferTimings saved = bee::GlobalTransferTimings();
  auto t = ParseTiming("verify_retry_base=10ms");
  ASSERT_TRUE(t);
  t->ApplyToEngine();
  EXPECT_EQ(bee::GlobalTransferTimings().verifyRetryBase, 10ms);
  EXPECT_EQ(bee::GlobalTransferTimings().partRetryStep, saved.partRetryStep);
  t = ParseTiming("part_retry_step=20ms");
  ASSERT_TRUE(t);
  t->ApplyToEngine();
  EXPECT_EQ(bee::GlobalTransferTimings().verifyRetryBase, 10ms);
  EXPECT_EQ(bee::GlobalTransferTimings().partRetryStep, 20ms);
  bee::GlobalTransferTimings() = saved;
}

TEST(SetConcurrencyParam, TakesOnlyUsableValues) {
  struct Case {
    int64_t maxBurst, single, flow, wait;
    int64_t wantSingle, wantFlow, wantWait;
  } cases[] = {
      {4, 8, 0, 0, 4, 0, 0},
      {32, 8, 0, 0, 8, 0, 0},
      {32, 64, 0, 0, 0, 0, 0},        // above the pool: unchanged
      {32, -3, -1, -1, 0, 0, 0},      // below 1 counts as unset
      {32, 0, 0, 100, 0, 0, 0},       // one threshold alone changes neither
      {32, 0, 100, 200, 0, 100, 200},
  };
  for (const auto& c : cases) {
    Executor e;
    e.MaxBurst = c.maxBurst;
    monitor::GetTransferContentResp r;
    r.SingleMigConcurrency = c.single;
    r.SingleFlowThreshold = c.flow;
    r.WaiteQuotaThreshold = c.wait;
    e.SetConcurrencyParam(r);
    EXPECT_EQ(e.singleMigConcurrency(), c.wantSingle) << c.maxBurst << "/" << c.single;
    EXPECT_EQ(e.singleFlowThreshold(), c.wantFlow);
    EXPECT_EQ(e.waitQuotaThreshold(), c.wantWait);
  }
}

// A pool of `size` tokens with `held` of them taken.
Chan<int> pool(int size, int held) {
  Chan<int> c(static_cast<size_t>(size));
  for (int i = 0; i < size - held; ++i) (void)c.TrySend(1);
  return c;
}

TEST(AcquireQuota, TokensBySize) {
  struct Case {
    int64_t size;
    bool url;
    int free;
    int want;
  } cases[] = {
      {5 * GiB - 1, false, 32, 1}, {5 * GiB, false, 32, 10}, {5 * GiB, false, 4, 4},
      {6 * GiB, false, 7, 7},      {20 * GiB, true, 32, 1},  {10 * GiB, false, 10, 10},
  };
  for (const auto& c : cases) {
    Executor e;
    e.MaxBurst = 32;
    auto tokens = pool(32, 32 - c.free);
    bee::MigrateKey key{.Size = c.size};
    ASSERT_TRUE(e.AcquireQuota(key, tokens, c.url, Background()));
    EXPECT_EQ(key.FlowNum, c.want) << c.size;
    EXPECT_EQ(tokens.Len(), static_cast<size_t>(c.free - c.want));
    // Unset parameters took their defaults.
    EXPECT_EQ(e.singleFlowThreshold(), kDefaultSingleFlowThreshold);
    EXPECT_EQ(e.waitQuotaThreshold(), kDefaultWaitQuotaThreshold);
    EXPECT_EQ(e.singleMigConcurrency(), kDefaultSingleMigConcurrency);
  }
}

TEST(AcquireQuota, LargeObjectWaitsForAFullSetAndGivesBackOnCancel) {
  Executor e;
  e.MaxBurst = 32;
  auto tokens = pool(32, 25);
  bee::MigrateKey key{.Size = 12 * GiB};
  auto got = std::async(std::launch::async, [&] { return e.AcquireQuota(key, tokens, false, Background()); });
  // Nothing completes with 7 free; 3 more make the 10.
  EXPECT_EQ(got.wait_for(50ms), std::future_status::timeout);
  for (int i = 0; i < 3; ++i) (void)tokens.TrySend(1);
  ASSERT_TRUE(got.get());
  EXPECT_EQ(key.FlowNum, 10);

  auto [ctx, cancel] = WithCancel(Background());
  auto few = pool(32, 28);
  bee::MigrateKey big{.Size = 12 * GiB};
  auto waiting = std::async(std::launch::async, [&] { return e.AcquireQuota(big, few, false, ctx); });
  while (few.Len() != 0) std::this_thread::yield();  // it took the 4 free ones
  cancel();
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(few.Len(), 4u);  // all given back
}

TEST(GnrObjToMig, FieldsAndServerErrors) {
  monitor::GetTransferContentResp r;
  r.Source = monitor::NewBucketInfo();
  r.Source->BucketName = "sb";
  r.Target = monitor::NewBucketInfo();
  r.Target->BucketName = "tb";
  r.SubTaskID = 9;
  monitor::ObjectInfo o;
  o.ObjectName = "k";
  o.ReName = "n";
  o.Md5 = "abc";
  o.CRC64 = "123";
  auto key = gnrObjToMig(o, r);
  EXPECT_EQ(key.SrcBucket, "sb");
  EXPECT_EQ(key.DstBucket, "tb");
  EXPECT_EQ(key.Key, "k");
  EXPECT_EQ(key.ReName, "n");
  EXPECT_EQ(key.Size, 0);
  EXPECT_EQ(key.Md5Str, "abc");
  EXPECT_EQ(key.CRC64Str, "123");
  EXPECT_EQ(key.SubtaskID, 9);
  EXPECT_EQ(key.Status, bee::MigStatusPending);
  EXPECT_FALSE(key.StatusFromServer);
  EXPECT_EQ(key.CompleteTime, "");

  o.ErrorMsg = "listing failed";
  o.Status = monitor::TransferObjectStatus::NotExist;
  key = gnrObjToMig(o, r);
  EXPECT_EQ(key.Status, bee::MigStatusFailed);
  EXPECT_EQ(key.StatusFromServer, monitor::TransferObjectStatus::NotExist);
  ASSERT_EQ(key.CompleteTime.size(), 19u) << key.CompleteTime;
  EXPECT_EQ(key.CompleteTime[4], '-');
  EXPECT_EQ(key.CompleteTime[10], ' ');
  EXPECT_EQ(key.CompleteTime[13], ':');
}

TEST(Operators, TranslationsAndPrivateLinks) {
  EXPECT_EQ(transOverwritePolicy(1), bee::OverWriteNone);
  EXPECT_EQ(transOverwritePolicy(2), bee::OverWriteLastModify);
  EXPECT_EQ(transOverwritePolicy(0), bee::OverWriteForce);
  EXPECT_EQ(transOverwritePolicy(7), bee::OverWriteForce);
  EXPECT_EQ(transStatus(bee::MigStatusSuccess), monitor::TransferObjectStatus::Success);
  EXPECT_EQ(transStatus(bee::MigStatusNotExist), monitor::TransferObjectStatus::NotExist);
  EXPECT_EQ(transStatus(bee::MigStatusSkip), monitor::TransferObjectStatus::Skip);
  EXPECT_EQ(transStatus(bee::MigStatusPending), monitor::TransferObjectStatus::Failed);
  EXPECT_EQ(transStatus(bee::MigStatusFailed), monitor::TransferObjectStatus::Failed);

  monitor::GetTransferContentResp r;
  r.Source = monitor::NewBucketInfo();
  r.Source->Endpoint = "http://store.example.com";
  r.Source->BucketName = "b";
  r.Source->Proto = monitor::ProtoVersion::FileUrl;
  r.Source->HijackReq = monitor::NewHijackReq();
  r.Source->HijackReq->IP = "10.1.2.3";
  r.Source->HijackReq->Port = 8080;
  r.Target = std::make_shared<monitor::BucketInfo>(*r.Source);
  r.IsRequestPayer = true;

  api::BucketInfo src = SrcOperatorSettings(r);
  EXPECT_EQ(src.Endpoint, "http://store.example.com:8080");
  ASSERT_TRUE(src.HostConvs);
  EXPECT_EQ(src.HostConvs->size(), 1u);
  EXPECT_EQ(src.HostConvs->count("*"), 1u);
  EXPECT_EQ(src.HijackReqIp, "10.1.2.3");
  EXPECT_TRUE(src.IsRequestPayer);

  api::BucketInfo dst = DstOperatorSettings(r);
  EXPECT_EQ(dst.Endpoint, "http://store.example.com:8080");
  ASSERT_TRUE(dst.HostConvs);
  EXPECT_EQ(dst.HostConvs->size(), 2u);  // host and bucket.host
  EXPECT_FALSE(dst.HijackReqIp);
  EXPECT_FALSE(dst.HijackReqPort);
  EXPECT_FALSE(dst.IsRequestPayer);

  r.Source->Proto = monitor::ProtoVersion::Noxv4;
  EXPECT_EQ(SrcOperatorSettings(r).HostConvs->size(), 2u);

  // A URL list is never a target; the slots keep the first operator built.
  ResetOperatorSlots();
  r.Target->HijackReq = nullptr;
  EXPECT_EQ(GenDstOperator(r), nullptr);
  r.Source->Proto = monitor::ProtoVersion::FilePosix;
  r.Target->Proto = monitor::ProtoVersion::FilePosix;
  auto first = GenSrcOperator(r);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Type(), "file_operator");
  r.Source->Proto = monitor::ProtoVersion::FileUrl;
  EXPECT_EQ(GenSrcOperator(r), first);
  ASSERT_TRUE(GenDstOperator(r));
  ResetOperatorSlots();
}

TEST(Operators, CrcTailIgnoresLetterCase) {
  monitor::GetTransferContentResp r;
  EXPECT_FALSE(CrcInFileTail(r, "parcel-cbc-decrypt"));
  for (const char* alg : {"parcel-cbc-decrypt", "PARCEL-CBC-DECRYPT", "Parcel-Cbc-Decrypt"}) {
    r.SecretAlgorithm = alg;
    EXPECT_TRUE(CrcInFileTail(r, "parcel-cbc-decrypt")) << alg;
    EXPECT_FALSE(CrcInFileTail(r, "parcel-cbc-encrypt")) << alg;
  }
}

std::shared_ptr<monitor::ObjectReport> objReport(int64_t subTask, std::string name) {
  auto r = monitor::NewObjectReport();
  r->SubTaskID = subTask;
  r->ObjectName = std::move(name);
  return r;
}

TEST(GnrReportReq, IncrementsFinishingAndStrays) {
  bee::ResetSubTaskProgress();
  Executor e;
  e.WorkerID = "w";
  bee::PutSubTaskProgress(1, 3);
  bee::PutSubTaskProgress(2, 0);
  bee::RecordProgressObjBytes(1, 100);
  bee::RecordProgressObjCount(1, 2);

  auto req = e.gnrReportReq({objReport(1, "a"), objReport(1, "b"), objReport(5, "stray")});
  EXPECT_EQ(req->WorkerID, "w");
  ASSERT_EQ(req->SubTaskInfos.size(), 2u);
  auto one = req->SubTaskInfos[0]->SubTaskID == 1 ? req->SubTaskInfos[0] : req->SubTaskInfos[1];
  auto two = req->SubTaskInfos[0]->SubTaskID == 2 ? req->SubTaskInfos[0] : req->SubTaskInfos[1];
  EXPECT_EQ(one->Status, monitor::TransferTaskStatus::Transferring);
  ASSERT_EQ(one->ObjectList.size(), 2u);
  EXPECT_EQ(one->Progress->TransferBytesInc, 100);
  EXPECT_EQ(one->Progress->TransferObjCountInc, 2);
  EXPECT_EQ(one->WorkerID, "w");
  // An empty sub-task is finished in the first report.
  EXPECT_EQ(two->Status, monitor::TransferTaskStatus::Finished);
  EXPECT_TRUE(two->ObjectList.empty());
  EXPECT_FALSE(bee::LookupSubTaskProgress(2));

  bee::RecordProgressObjBytes(1, 50);
  bee::RecordProgressObjCount(1, 1);
  req = e.gnrReportReq({objReport(1, "c")});
  ASSERT_EQ(req->SubTaskInfos.size(), 1u);
  EXPECT_EQ(req->SubTaskInfos[0]->Status, monitor::TransferTaskStatus::Finished);
  EXPECT_EQ(req->SubTaskInfos[0]->Progress->TransferBytesInc, 50);
  EXPECT_EQ(req->SubTaskInfos[0]->Progress->TransferObjCountInc, 1);
  EXPECT_TRUE(e.gnrReportReq({})->SubTaskInfos.empty());
}

}  // namespace
}  // namespace convoy::executor

namespace convoy::executor {
namespace {

TEST(LogMigInfo, NoCredentialReachesTheLog) {
  char dirTemplate[] = "/tmp/logmiginfo-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dirTemplate));
  std::string path = std::string(dirTemplate) + "/x.log";
  auto log = common::InitLog("[convoy exec]", path, "Info");
  monitor::GetTransferContentResp r;
  for (auto* b : {&r.Source, &r.Target}) {
    *b = monitor::NewBucketInfo();
    (*b)->BucketName = "bucket-visible";
    (*b)->AK = "AKID-SECRET-1";
    (*b)->SK = "SK-SECRET-2";
    (*b)->SecurityToken = "TOKEN-SECRET-3";
    (*b)->ConvoyServiceAK = "SVCAK-SECRET-4";
    (*b)->ConvoyServiceSK = "SVCSK-SECRET-5";
  }
  r.SecretKey = "FILEKEY-SECRET-6";
  r.RetryCount = 3;
  logMigInfo(&r, "12", "daily", "w");
  log.stop();
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("get subtask from server"), std::string::npos) << text;
  EXPECT_NE(text.find("bucket-visible"), std::string::npos);
  EXPECT_NE(text.find("RetryCount = 3"), std::string::npos);
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  std::filesystem::remove_all(dirTemplate);
}

}  // namespace
}  // namespace convoy::executor

#include <httplib.h>

#include "lib/storagecore/startup.h"
#include "tests/harness/process.h"

namespace convoy::executor {
namespace {

TEST(ExecutorDebug, ServesTheMeterPages) {
  storagecore::Init();  // registers the meter pages on the process-wide table
  int port = tests::harness::FreePort();
  std::thread([port] { ExecutorDebug("127.0.0.1:" + std::to_string(port)); }).detach();
  httplib::Client cli("127.0.0.1", port);
  // The listener is up once it answers; until then connecting fails. (The
  // meter pages limit their request rate, so they are not the probe.)
  int status = 0;
  for (int i = 0; i < 1000 && status == 0; ++i) {
    if (auto res = cli.Get("/no/such/page")) status = res->status;
    else std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, 404);
  // The pages admit ten requests a second and start with none in hand.
  for (int i = 0; i < 200 && status != 200; ++i) {
    if (auto res = cli.Get("/meter/vars")) status = res->status;
    if (status == 429) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace convoy::executor

#include <cstdlib>

#include "bee/migrator.h"

namespace convoy::executor {
namespace {

class NoopMigrator final : public bee::Migrator {
 public:
  using Migrator::Migrator;
  void DoMigrate(bee::MigrateKey&, const Context&) override {}
};

TEST(SetMigrator, SettingsFromTheFirstUsableSubTask) {
  struct Case {
    int64_t retryCount, backoffMs;
    int64_t wantCount;
    Duration wantBackoff;
  } cases[] = {{0, 0, 0, 5s}, {-1, -5, 5, 5s}, {3, 250, 3, 250ms}};
  ::setenv("QgateToken", "token-from-env", 1);
  for (const auto& c : cases) {
    ResetOperatorSlots();
    bee::MigratorInfo seen;
    int built = 0;
    auto old = bee::SetMigratorFactory([&](const bee::MigratorInfo& info) {
      seen = info;
      ++built;
      return std::make_shared<NoopMigrator>(info);
    });
    Executor e;
    e.WorkerID = "12-daily-0-1";
    e.AccountID = "12";
    e.TaskName = "daily";
    e.QuotaKey = "qk";
    e.Md5 = true;
    monitor::GetTransferContentResp r;
    r.Source = monitor::NewBucketInfo();
    r.Source->Proto = monitor::ProtoVersion::FilePosix;
    r.Source->Policy = monitor::OverwritePolicy::LastModify;
    r.Source->HttpProxy = "http://p:1";
    r.Target = monitor::NewBucketInfo();
    r.Target->Proto = monitor::ProtoVersion::FilePosix;
    r.Target->Prefix = "pre/";
    r.RetryCount = c.retryCount;
    r.RetryInitialBackoffMs = c.backoffMs;
    r.SecretAlgorithm = "PARCEL-CBC-DECRYPT";
    e.SetMigrator(r);
    ASSERT_TRUE(e.migrator());
    EXPECT_EQ(seen.RetryCount, c.wantCount);
    EXPECT_EQ(seen.RetryInitialBackoff, c.wantBackoff);
    EXPECT_EQ(seen.Tag, "12-daily-0-1");
    EXPECT_EQ(seen.Policy, bee::OverWriteLastModify);
    EXPECT_EQ(seen.PutPrefix, "pre/");
    EXPECT_FALSE(seen.IsSrcURL);
    EXPECT_EQ(seen.MultipartSize, 104857600);
    EXPECT_TRUE(seen.Md5Enable);
    EXPECT_FALSE(seen.Crc64Enable);
    EXPECT_TRUE(seen.MetricEnable);
    EXPECT_EQ(seen.LimiterToken, "token-from-env");
    EXPECT_EQ(seen.LimiterKey, "qk");
    EXPECT_EQ(seen.ProxyUrl, "http://p:1");
    EXPECT_EQ(seen.SecretAlgorithm, "PARCEL-CBC-DECRYPT");
    // Built once: a later sub-task changes nothing.
    e.SetMigrator(r);
    EXPECT_EQ(built, 1);
    bee::SetMigratorFactory(old);
  }
  ::unsetenv("QgateToken");
  ResetOperatorSlots();

  // A target that is a URL list gives no operator, and no migrator.
  Executor e;
  monitor::GetTransferContentResp r;
  r.Source = monitor::NewBucketInfo();
  r.Source->Proto = monitor::ProtoVersion::FilePosix;
  r.Target = monitor::NewBucketInfo();
  r.Target->Proto = monitor::ProtoVersion::FileUrl;
  e.SetMigrator(r);
  EXPECT_FALSE(e.migrator());
  ResetOperatorSlots();
}

}  // namespace
}  // namespace convoy::executor
