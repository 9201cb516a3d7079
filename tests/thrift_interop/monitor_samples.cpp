#include "tests/thrift_interop/monitor_samples.h"

#include "lib/rpc/pkg/remote/payload_data.h"

#include <fmt/format.h>

namespace convoy::tests {

using namespace monitor;

namespace {

bool coin(Rng& r) { return r() & 1; }

std::string text(Rng& r, size_t max = 24) {
  std::string s(r() % (max + 1), '\0');
  for (auto& c : s) c = char(r() % 256);  // any bytes: texts are not checked for an encoding
  return s;
}

std::optional<std::string> maybeText(Rng& r) { return coin(r) ? std::optional<std::string>(text(r)) : std::nullopt; }

int64_t num(Rng& r) {
  switch (r() % 4) {
    case 0: return 0;
    case 1: return -1;
    case 2: return int64_t(r());
    default: return int64_t(r() % 100000);
  }
}

// Enumeration values, in and out of their tables, within 32 bits.
template <typename E>
E enumValue(Rng& r) {
  static const int64_t vals[] = {0, 1, 2, 3, 4, 7, -1, 2147483647, -2147483648LL};
  return E(vals[r() % std::size(vals)]);
}

}  // namespace

std::shared_ptr<HijackReq> RandomHijackReq(Rng& r) {
  auto h = NewHijackReq();
  h->SetIP(text(r, 15));
  h->SetPort(num(r));
  return h;
}

std::shared_ptr<BucketInfo> RandomBucketInfo(Rng& r) {
  auto b = NewBucketInfo();
  b->SetRegion(text(r));
  b->SetEndpoint(text(r));
  b->SetBucketName(text(r));
  b->SetAK(text(r));
  b->SetSK(text(r));
  b->SetProto(enumValue<ProtoVersion>(r));
  b->SetHttpProxy(maybeText(r));
  b->SetPolicy(enumValue<OverwritePolicy>(r));
  b->SetRoleXrn(maybeText(r));
  b->SetSecurityToken(maybeText(r));
  b->SetConvoyServiceAK(maybeText(r));
  b->SetConvoyServiceSK(maybeText(r));
  b->SetIAMHost(maybeText(r));
  b->SetPrefix(maybeText(r));
  if (coin(r)) b->SetHijackReq(RandomHijackReq(r));
  return b;
}

std::shared_ptr<ObjectInfo> RandomObjectInfo(Rng& r) {
  auto o = NewObjectInfo();
  o->SetObjectName(text(r, 64));
  o->SetVersion(maybeText(r));
  o->SetReName(maybeText(r));
  o->SetMd5(maybeText(r));
  o->SetCompletedTime(maybeText(r));
  if (coin(r)) o->SetStatus(enumValue<TransferObjectStatus>(r));
  o->SetErrorMsg(maybeText(r));
  if (coin(r)) o->SetSize(num(r));
  o->SetCRC64(text(r, 20));
  return o;
}

std::shared_ptr<GetTransferContentResp> RandomReply(Rng& r, size_t maxObjects) {
  auto m = NewGetTransferContentResp();
  m->SetSource(RandomBucketInfo(r));
  m->SetTarget(RandomBucketInfo(r));
  std::vector<std::shared_ptr<ObjectInfo>> objs(r() % (maxObjects + 1));
  for (auto& o : objs) o = RandomObjectInfo(r);
  m->SetObjectList(std::move(objs));
  m->SetSubTaskKey(text(r));
  m->SetSubTaskID(num(r));
  m->SetSingleMigConcurrency(num(r));
  m->SetSingleFlowThreshold(num(r));
  m->SetWaiteQuotaThreshold(num(r));
  m->SetSkipArchiveObject(coin(r));
  m->SetStorageClassDirective(text(r));
  m->SetKeepLastModified(coin(r));
  m->SetIsURLTryRangeGet(coin(r));
  m->SetIsForbiddenRangeCheck(coin(r));
  m->SetIsMutateAcceptEncoding(coin(r));
  m->SetIsRequestPayer(coin(r));
  m->SetSkipRetry(coin(r));
  m->SetRetryCount(num(r));
  m->SetRetryInitialBackoffMs(num(r));
  m->SetSecretKey(maybeText(r));
  m->SetSecretAlgorithm(maybeText(r));
  return m;
}

std::shared_ptr<GetTransferContentReq> RandomWorkRequest(Rng& r) {
  auto q = NewGetTransferContentReq();
  q->SetWorkerID(text(r));
  q->SetSubTaskID(num(r));
  return q;
}

std::shared_ptr<TransferProgress> RandomProgress(Rng& r) {
  auto p = NewTransferProgress();
  p->SetTransferObjCountInc(num(r));
  p->SetTransferBytesInc(num(r));
  return p;
}

std::shared_ptr<ObjectReport> RandomObjectReport(Rng& r) {
  auto o = NewObjectReport();
  o->SetObjectName(text(r, 64));
  o->SetObjectSize(num(r));
  o->SetMd5(text(r, 32));
  o->SetCompletedTime(text(r, 19));
  o->SetStatus(enumValue<TransferObjectStatus>(r));
  o->SetErrorMsg(text(r));
  o->SetObjectReName(text(r));
  o->SetSubTaskID(num(r));
  o->SetCRC64(text(r, 20));
  return o;
}

std::shared_ptr<SubTaskInfo> RandomSubTaskInfo(Rng& r, size_t maxObjects) {
  auto s = NewSubTaskInfo();
  s->SetTaskKey(text(r));
  s->SetStatus(enumValue<TransferTaskStatus>(r));
  std::vector<std::shared_ptr<ObjectReport>> objs(r() % (maxObjects + 1));
  for (auto& o : objs) o = RandomObjectReport(r);
  s->SetObjectList(std::move(objs));
  s->SetExtends(maybeText(r));
  s->SetWorkerID(text(r));
  s->SetSubTaskID(num(r));
  if (coin(r)) s->SetProgress(RandomProgress(r));
  return s;
}

std::shared_ptr<ReportTransferTaskInfoReq> RandomReport(Rng& r, size_t maxSubTasks) {
  auto q = NewReportTransferTaskInfoReq();
  std::vector<std::shared_ptr<SubTaskInfo>> subs(r() % (maxSubTasks + 1));
  for (auto& s : subs) s = RandomSubTaskInfo(r);
  q->SetSubTaskInfos(std::move(subs));
  q->SetWorkerID(text(r));
  return q;
}

std::shared_ptr<ReportTransferTaskInfoResp> RandomReportAnswer(Rng& r) {
  auto a = NewReportTransferTaskInfoResp();
  a->SetCode(int32_t(num(r)));
  a->SetExtends(maybeText(r));
  a->SetHttpProxy(maybeText(r));
  return a;
}

std::shared_ptr<ReportLaunchedInfoReq> RandomLaunchReport(Rng& r) {
  auto q = NewReportLaunchedInfoReq();
  q->SetWorkerID(text(r));
  q->SetPID(maybeText(r));
  return q;
}

std::shared_ptr<GetTransferContentResp> ReplyWithObjects(size_t objects) {
  auto m = NewGetTransferContentResp();
  auto src = NewBucketInfo();
  src->SetRegion("cn-north-1");
  src->SetEndpoint("s3.cn-north-1.example.com");
  src->SetBucketName("source-bucket");
  src->SetAK("AKIDEXAMPLE");
  src->SetSK("secret");
  src->SetProto(ProtoVersion::S3v4);
  src->SetHttpProxy("");
  m->SetSource(src);
  auto dst = std::make_shared<BucketInfo>(*src);
  dst->SetBucketName("target-bucket");
  dst->SetPrefix("backup/");
  m->SetTarget(dst);
  std::vector<std::shared_ptr<ObjectInfo>> objs;
  objs.reserve(objects);
  for (size_t i = 0; i < objects; ++i) {
    auto o = NewObjectInfo();
    o->SetObjectName(fmt::format("data/2024/03/05/part-{:08d}.parquet", i));
    o->SetMd5("");
    o->SetCompletedTime("");
    o->SetStatus(TransferObjectStatus::Skip);
    o->SetErrorMsg("");
    o->SetSize(int64_t(1048576 + i * 4096));
    o->SetCRC64("");
    objs.push_back(std::move(o));
  }
  m->SetObjectList(std::move(objs));
  m->SetSubTaskKey("convoy-2100000001-42-7");
  m->SetSubTaskID(7);
  m->SetSingleMigConcurrency(10);
  m->SetSingleFlowThreshold(5368709120LL);
  m->SetWaiteQuotaThreshold(10737418240LL);
  m->SetStorageClassDirective("Standard");
  m->SetIsForbiddenRangeCheck(true);
  m->SetRetryCount(-1);
  m->SetRetryInitialBackoffMs(-1);
  return m;
}

std::shared_ptr<ReportTransferTaskInfoReq> ReportWithObjects(size_t objects) {
  auto s = NewSubTaskInfo();
  s->SetWorkerID("worker-0001");
  s->SetSubTaskID(7);
  std::vector<std::shared_ptr<ObjectReport>> objs;
  objs.reserve(objects);
  for (size_t i = 0; i < objects; ++i) {
    auto o = NewObjectReport();
    o->SetObjectName(fmt::format("data/2024/03/05/part-{:08d}.parquet", i));
    o->SetObjectSize(int64_t(1048576 + i * 4096));
    o->SetMd5("9e107d9d372bb6826bd81d3542a419d6");
    o->SetCompletedTime("2024-03-05 14:07:09");
    o->SetStatus(TransferObjectStatus::Success);
    o->SetSubTaskID(7);
    o->SetCRC64("12345678901234567890");
    objs.push_back(std::move(o));
  }
  s->SetObjectList(std::move(objs));
  auto p = NewTransferProgress();
  p->SetTransferObjCountInc(int64_t(objects));
  p->SetTransferBytesInc(int64_t(objects) * 1048576);
  s->SetProgress(p);
  auto q = NewReportTransferTaskInfoReq();
  q->SetSubTaskInfos({s});
  q->SetWorkerID("worker-0001");
  return q;
}

namespace {
template <typename Args, typename Result>
std::shared_ptr<const brisk::serviceinfo::MethodInfo> method() {
  brisk::remote::RegisterDataType<Args>();
  brisk::remote::RegisterDataType<Result>();
  return brisk::serviceinfo::NewMethodInfo(
      nullptr, [] { return std::any(std::make_shared<Args>()); }, [] { return std::any(std::make_shared<Result>()); },
      false);
}
}  // namespace

std::shared_ptr<const brisk::serviceinfo::ServiceInfo> MonitorServiceForTests() {
  static const auto svc = [] {
    auto s = std::make_shared<brisk::serviceinfo::ServiceInfo>();
    s->PackageName = "monitor";
    s->ServiceName = "MonitorService";
    s->Methods["GetTransferContent"] =
        method<monitor::MonitorServiceGetTransferContentArgs, monitor::MonitorServiceGetTransferContentResult>();
    s->Methods["ReportTransferTaskInfo"] =
        method<monitor::MonitorServiceReportTransferTaskInfoArgs, monitor::MonitorServiceReportTransferTaskInfoResult>();
    s->Methods["ReportLaunchedInfo"] =
        method<monitor::MonitorServiceReportLaunchedInfoArgs, monitor::MonitorServiceReportLaunchedInfoResult>();
    return std::shared_ptr<const brisk::serviceinfo::ServiceInfo>(s);
  }();
  return svc;
}

}  // namespace convoy::tests
