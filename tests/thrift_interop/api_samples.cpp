#include "tests/thrift_interop/api_samples.h"

#include <string>
#include <vector>

namespace convoy::tests {

using namespace server;

namespace {

bool coin(ApiRng& r) { return r() & 1; }

std::string text(ApiRng& r, size_t max = 24) {
  std::string s(r() % (max + 1), '\0');
  for (auto& c : s) c = char(r() % 256);  // any bytes: texts are not checked for an encoding
  return s;
}

std::optional<std::string> maybeText(ApiRng& r) {
  return coin(r) ? std::optional<std::string>(text(r)) : std::nullopt;
}

int64_t num(ApiRng& r) {
  switch (r() % 4) {
    case 0: return 0;
    case 1: return -1;
    case 2: return int64_t(r());
    default: return int64_t(r() % 100000);
  }
}

int32_t num32(ApiRng& r) { return int32_t(uint32_t(num(r))); }

template <typename T>
std::optional<T> maybe(ApiRng& r, T v) {
  return coin(r) ? std::optional<T>(v) : std::nullopt;
}

// Enumeration values, in and out of their tables, within 32 bits.
template <typename E>
E enumValue(ApiRng& r) {
  static const int64_t vals[] = {0, 1, 2, 3, 4, 7, 131, -1, 2147483647, -2147483648LL};
  return E(vals[r() % std::size(vals)]);
}

std::vector<std::string> texts(ApiRng& r, size_t max) {
  std::vector<std::string> v(r() % (max + 1));
  for (auto& s : v) s = text(r);
  return v;
}

}  // namespace

std::shared_ptr<ObjectEndpoint> RandomObjectEndpoint(ApiRng& r) {
  auto e = NewObjectEndpoint();
  e->SetRegion(maybeText(r));
  e->SetEndpoint(maybeText(r));
  e->SetAK(maybeText(r));
  e->SetSK(maybeText(r));
  e->SetBucketName(text(r));
  e->SetType(enumValue<StorageType>(r));
  if (coin(r)) e->SetVendor(enumValue<StorageVendor>(r));
  e->SetPrefix(maybeText(r));
  e->SetSuffix(maybeText(r));
  e->SetStartTime(maybeText(r));
  if (coin(r)) e->SetPolicy(enumValue<OverwritePolicy>(r));
  e->SetRoleXrn(maybeText(r));
  e->SetSecurityToken(maybeText(r));
  e->SetHTTPProxy(maybeText(r));
  e->SetIsFileBktScan(maybe(r, coin(r)));
  if (coin(r)) e->SetPrefixList(texts(r, 4));
  e->SetKeyListFile(maybeText(r));
  e->SetPrefixListFile(maybeText(r));
  e->SetBucketInventoryManifest(maybeText(r));
  return e;
}

std::shared_ptr<PrivateLinkMeta> RandomPrivateLinkMeta(ApiRng& r) {
  auto l = NewPrivateLinkMeta();
  l->SetVpcID(text(r));
  l->SetSubnetID(text(r));
  if (coin(r)) l->SetSecurityGroupIDs(texts(r, 3));
  l->SetIdcIP(text(r, 39));
  l->SetIdcPort(num32(r));
  l->SetENIRole(maybeText(r));
  return l;
}

std::shared_ptr<RenameFilter> RandomRenameFilter(ApiRng& r) {
  auto f = NewRenameFilter();
  f->SetPattern(text(r));
  f->SetReplaceStr(text(r));
  return f;
}

std::shared_ptr<IncreaseMigrate> RandomIncreaseMigrate(ApiRng& r) {
  auto i = NewIncreaseMigrate();
  i->SetTimes(num32(r));
  i->SetInterval(num32(r));
  return i;
}

std::shared_ptr<TimeBandwidth> RandomTimeBandwidth(ApiRng& r) {
  auto t = NewTimeBandwidth();
  t->SetStart(num32(r));
  t->SetEnd(num32(r));
  t->SetBandwidth(num(r));
  return t;
}

std::shared_ptr<IncreaseMigrateInfo> RandomIncreaseMigrateInfo(ApiRng& r) {
  auto i = NewIncreaseMigrateInfo();
  i->SetTimes(num32(r));
  i->SetInterval(num32(r));
  i->SetStage(num32(r));
  return i;
}

std::shared_ptr<CreateObjectMigrateTaskReq> RandomCreateObjectMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<CreateObjectMigrateTaskReq>();
  q->SetTaskName(text(r));
  q->SetSource(RandomObjectEndpoint(r));
  q->SetTarget(RandomObjectEndpoint(r));
  if (coin(r)) q->SetIncrease(RandomIncreaseMigrate(r));
  q->SetBandwidth(maybe(r, num(r)));
  if (coin(r)) {
    std::vector<std::shared_ptr<TimeBandwidth>> w(r() % 4);
    for (auto& x : w) x = RandomTimeBandwidth(r);
    q->SetRanges(std::move(w));
  }
  if (coin(r)) q->SetRenameFilter(RandomRenameFilter(r));
  q->SetMps(maybe(r, num(r)));
  q->SetMd5Enable(maybe(r, coin(r)));
  q->SetCrcEnable(maybe(r, coin(r)));
  q->SetSkipArchiveObject(maybe(r, coin(r)));
  if (coin(r)) q->SetDirective(enumValue<StorageClassDirective>(r));
  q->SetReportPathPrefix(maybeText(r));
  if (coin(r)) q->SetPrivateLinkMeta(RandomPrivateLinkMeta(r));
  q->SetIsURLTryRangeGet(maybe(r, coin(r)));
  q->SetKeepLastModified(maybe(r, coin(r)));
  q->SetAllowFailedNum(maybe(r, num(r)));
  q->SetIsForbiddenRangeCheck(maybe(r, coin(r)));
  q->SetUrlFastList(maybe(r, coin(r)));
  q->SetSecretKey(maybeText(r));
  q->SetSecretAlgorithm(maybeText(r));
  return q;
}

std::shared_ptr<CreateFailureMigrateTaskReq> RandomCreateFailureMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<CreateFailureMigrateTaskReq>();
  q->SetOriginTaskID(num(r));
  q->SetTaskName(text(r));
  return q;
}

std::shared_ptr<ModifyObjectMigrateTaskReq> RandomModifyObjectMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<ModifyObjectMigrateTaskReq>();
  q->SetID(num(r));
  q->SetKey(enumValue<ModifyKey>(r));
  q->SetValue(text(r));
  return q;
}

std::shared_ptr<DeleteMigrateTaskReq> RandomDeleteMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<DeleteMigrateTaskReq>();
  q->SetID(num(r));
  q->SetTaskName(text(r));
  return q;
}

std::shared_ptr<TaskProgress> RandomTaskProgress(ApiRng& r) {
  auto p = NewTaskProgress();
  p->TotalBytes = num(r);
  p->TransferBytes = num(r);
  p->LeftBytes = num(r);
  p->TotalObjects = num(r);
  p->TransferObjects = num(r);
  p->FailedObjects = num(r);
  p->LeftObjects = num(r);
  p->TotalSeconds = num(r);
  p->LeftSeconds = num(r);
  p->SkipObjectCount = num(r);
  p->NotExistObjectCount = num(r);
  p->FailedBytes = num(r);
  p->SkipBytes = num(r);
  p->NotExistBytes = num(r);
  p->TransferCountSpeed = num(r);
  p->TransferBytesSpeed = num(r);
  return p;
}

std::shared_ptr<IncreasesProgress> RandomIncreasesProgress(ApiRng& r) {
  auto p = NewIncreasesProgress();
  p->SetObjOK(num(r));
  p->SetObjFailed(num(r));
  p->SetObjTotal(num(r));
  p->SetByteOK(num(r));
  p->SetByteFailed(num(r));
  p->SetByteTotal(num(r));
  return p;
}

std::shared_ptr<MigrateTimeRange> RandomMigrateTimeRange(ApiRng& r) {
  auto m = NewMigrateTimeRange();
  m->SetStartTime(text(r, 19));
  m->SetEndTime(text(r, 19));
  m->SetProgress(RandomIncreasesProgress(r));
  return m;
}

std::shared_ptr<ObjectMigrateTaskInfo> RandomObjectMigrateTaskInfo(ApiRng& r) {
  auto t = NewObjectMigrateTaskInfo();
  t->SetID(num(r));
  t->SetAccountId(num(r));
  t->SetTaskName(text(r));
  t->SetSource(RandomObjectEndpoint(r));
  t->SetTarget(RandomObjectEndpoint(r));
  t->SetTaskStatus(enumValue<MigrateTaskState>(r));
  t->SetCreateTime(text(r, 19));
  t->SetBandwidth(num(r));
  if (coin(r)) t->SetIncrease(RandomIncreaseMigrateInfo(r));
  if (coin(r)) {
    std::vector<std::shared_ptr<TimeBandwidth>> w(r() % 4);
    for (auto& x : w) x = RandomTimeBandwidth(r);
    t->SetRanges(std::move(w));
  }
  if (coin(r)) t->SetProgress(RandomTaskProgress(r));
  t->SetEndTime(maybeText(r));
  if (coin(r)) {
    std::vector<std::shared_ptr<MigrateTimeRange>> m(r() % 3);
    for (auto& x : m) x = RandomMigrateTimeRange(r);
    t->SetMigrateTimes(std::move(m));
  }
  t->SetAllowFailedNum(maybe(r, num32(r)));
  t->SetMaxWorkerNum(maybe(r, num32(r)));
  t->SetBurstPerWorker(maybe(r, num32(r)));
  if (coin(r)) t->SetRenameRule(RandomRenameFilter(r));
  t->SetRetriedTaskName(maybeText(r));
  t->SetSkipArchiveObject(maybe(r, coin(r)));
  if (coin(r)) t->SetDirective(enumValue<StorageClassDirective>(r));
  t->SetProcessSpeed(maybeText(r));
  if (coin(r)) t->SetPrivateLinkMeta(RandomPrivateLinkMeta(r));
  t->SetKeepLastModified(maybe(r, coin(r)));
  t->SetIsURLTryRangeGet(maybe(r, coin(r)));
  t->SetIsFileBktScan(maybe(r, coin(r)));
  t->SetIsForbiddenRangeCheck(coin(r));
  t->SetIsReportReady(coin(r));
  return t;
}

std::shared_ptr<QueryObjectMigrateTaskReq> RandomQueryObjectMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<QueryObjectMigrateTaskReq>();
  q->SetID(num(r));
  return q;
}

std::shared_ptr<QueryObjectMigrateTaskResp> RandomQueryObjectMigrateTaskResp(ApiRng& r) {
  auto q = std::make_shared<QueryObjectMigrateTaskResp>();
  q->SetInfo(RandomObjectMigrateTaskInfo(r));
  return q;
}

std::shared_ptr<MigrateTaskInfo> RandomMigrateTaskInfo(ApiRng& r) {
  auto m = NewMigrateTaskInfo();
  m->SetID(num(r));
  m->SetAccountId(num(r));
  m->SetTaskName(text(r));
  m->SetTaskType(text(r));
  m->SetRegion(text(r));
  m->SetTaskStatus(enumValue<MigrateTaskState>(r));
  m->SetCreateTime(text(r, 19));
  m->SetBucketName(text(r));
  m->SetReportName(text(r));
  m->SetRetriedTaskName(maybeText(r));
  if (coin(r)) m->SetProgress(RandomTaskProgress(r));
  m->SetIsReportReady(coin(r));
  return m;
}

std::shared_ptr<ListMigrateTaskReq> RandomListMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<ListMigrateTaskReq>();
  q->SetOffset(num32(r));
  q->SetLimit(num32(r));
  if (coin(r)) q->SetTaskStatus(enumValue<MigrateTaskState>(r));
  return q;
}

std::shared_ptr<ListMigrateTaskResp> RandomListMigrateTaskResp(ApiRng& r, size_t maxEntries) {
  auto q = std::make_shared<ListMigrateTaskResp>();
  if (coin(r)) {
    std::vector<std::shared_ptr<MigrateTaskInfo>> v(r() % (maxEntries + 1));
    for (auto& x : v) x = RandomMigrateTaskInfo(r);
    q->SetInfos(std::move(v));
  }
  q->SetTotal(num32(r));
  return q;
}

std::shared_ptr<CheckObjectEndpointConnectReq> RandomCheckObjectEndpointConnectReq(ApiRng& r) {
  auto q = std::make_shared<CheckObjectEndpointConnectReq>();
  q->SetSrcEndpoint(RandomObjectEndpoint(r));
  q->SetDestEndpoint(RandomObjectEndpoint(r));
  if (coin(r)) q->SetPrivateLinkMeta(RandomPrivateLinkMeta(r));
  return q;
}

std::shared_ptr<CheckObjectEndpointConnectResp> RandomCheckObjectEndpointConnectResp(ApiRng& r) {
  auto q = std::make_shared<CheckObjectEndpointConnectResp>();
  q->SetStatus(enumValue<ConnectStatus>(r));
  return q;
}

std::shared_ptr<StopMigrateTaskReq> RandomStopMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<StopMigrateTaskReq>();
  q->SetID(num(r));
  return q;
}

std::shared_ptr<ResumeMigrateTaskReq> RandomResumeMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<ResumeMigrateTaskReq>();
  q->SetID(num(r));
  return q;
}

std::shared_ptr<DetectServerStatusResp> RandomDetectServerStatusResp(ApiRng& r) {
  auto q = std::make_shared<DetectServerStatusResp>();
  q->SetStatus(enumValue<ServerStatus>(r));
  q->SetMessage(text(r));
  return q;
}

std::shared_ptr<RegionMap> RandomRegionMap(ApiRng& r) {
  auto m = NewRegionMap();
  m->SetId(text(r));
  m->SetValue(text(r));
  return m;
}

std::shared_ptr<ListRegionResp> RandomListRegionResp(ApiRng& r) {
  auto q = std::make_shared<ListRegionResp>();
  if (coin(r)) {
    std::vector<std::shared_ptr<RegionMap>> v(r() % 4);
    for (auto& x : v) x = RandomRegionMap(r);
    q->SetRegions(std::move(v));
  }
  return q;
}

std::shared_ptr<GetDefaultNoxDomainResp> RandomGetDefaultNoxDomainResp(ApiRng& r) {
  auto q = std::make_shared<GetDefaultNoxDomainResp>();
  q->SetDomain(text(r));
  return q;
}

std::shared_ptr<GetENITrustPolicyResp> RandomGetENITrustPolicyResp(ApiRng& r) {
  auto q = std::make_shared<GetENITrustPolicyResp>();
  q->SetENIPolicy(text(r, 64));
  q->SetRoleTrust(text(r, 64));
  return q;
}

std::shared_ptr<ListAccountResp> RandomListAccountResp(ApiRng& r) {
  auto q = std::make_shared<ListAccountResp>();
  if (coin(r)) {
    std::vector<int64_t> v(r() % 5);
    for (auto& x : v) x = num(r);
    q->SetAccountIDs(std::move(v));
  }
  return q;
}

std::shared_ptr<GetPreSignUrlReq> RandomGetPreSignUrlReq(ApiRng& r) {
  auto q = std::make_shared<GetPreSignUrlReq>();
  q->SetRegion(text(r));
  return q;
}

std::shared_ptr<GetPreSignUrlResp> RandomGetPreSignUrlResp(ApiRng& r) {
  auto q = std::make_shared<GetPreSignUrlResp>();
  q->SetPreSignUrl(text(r, 64));
  q->SetObjectName(text(r));
  return q;
}

std::shared_ptr<GetPreSignURLListReq> RandomGetPreSignURLListReq(ApiRng& r) {
  auto q = std::make_shared<GetPreSignURLListReq>();
  q->SetTaskID(num(r));
  if (coin(r)) q->SetData(brisk::bthrift::Bytes(text(r, 40)));
  return q;
}

std::shared_ptr<GetPreSignURLListResp> RandomGetPreSignURLListResp(ApiRng& r) {
  auto q = std::make_shared<GetPreSignURLListResp>();
  q->SetData(brisk::bthrift::Bytes(text(r, 40)));
  q->SetMarker(maybeText(r));
  return q;
}

std::shared_ptr<SkipFailedReq> RandomSkipFailedReq(ApiRng& r) {
  auto q = std::make_shared<SkipFailedReq>();
  q->SetAccountID(num32(r));
  q->SetTaskID(num32(r));
  q->SetAllowFailedNum(num32(r));
  return q;
}

std::shared_ptr<SkipFailedResp> RandomSkipFailedResp(ApiRng& r) {
  auto q = std::make_shared<SkipFailedResp>();
  q->SetAllowFailedNum(num32(r));
  return q;
}

std::shared_ptr<ListBucketsReq> RandomListBucketsReq(ApiRng& r) {
  auto q = std::make_shared<ListBucketsReq>();
  q->SetAK(text(r));
  q->SetSK(text(r));
  q->SetVendor(enumValue<StorageVendor>(r));
  return q;
}

std::shared_ptr<ListBucketsResp> RandomListBucketsResp(ApiRng& r) {
  auto q = std::make_shared<ListBucketsResp>();
  if (coin(r)) {
    std::vector<std::shared_ptr<BucketInfo>> v(r() % 4);
    for (auto& x : v) {
      x = NewBucketInfo();
      x->SetBucketName(text(r));
      x->SetRegion(text(r));
      x->SetEndPoint(text(r));
    }
    q->SetBucketInfos(std::move(v));
  }
  return q;
}

std::shared_ptr<DeviceInfo> RandomDeviceInfo(ApiRng& r) {
  auto d = NewDeviceInfo();
  d->SetDeviceTypeLabel(text(r));
  d->SetDeviceTypeName(text(r));
  if (coin(r)) {
    std::vector<std::shared_ptr<DeviceCount>> v(r() % 4);
    for (auto& x : v) {
      x = NewDeviceCount();
      x->SetSpecificationsLabel(text(r));
      x->SetSpecificationsName(text(r));
      x->SetRemain(num32(r));
    }
    d->SetDeviceCounts(std::move(v));
  }
  return d;
}

std::shared_ptr<QueryDeviceOverviewResp> RandomQueryDeviceOverviewResp(ApiRng& r) {
  auto q = std::make_shared<QueryDeviceOverviewResp>();
  if (coin(r)) {
    std::vector<std::shared_ptr<DeviceInfo>> v(r() % 3);
    for (auto& x : v) x = RandomDeviceInfo(r);
    q->SetDeviceTypeInfos(std::move(v));
  }
  return q;
}

std::shared_ptr<BasicConfig> RandomBasicConfig(ApiRng& r) {
  auto b = NewBasicConfig();
  b->SetTaskName(text(r));
  b->SetBandwidth(maybe(r, num(r)));
  b->SetFailedNumToAbort(maybe(r, num(r)));
  b->SetOverwritePolicy(enumValue<OverwritePolicy>(r));
  b->SetEnableRangeCheck(maybe(r, coin(r)));
  b->SetSourceType(enumValue<StorageType>(r));
  if (coin(r)) b->SetStorageClass(enumValue<StorageClassDirective>(r));
  return b;
}

std::shared_ptr<AdvanceConfig> RandomAdvanceConfig(ApiRng& r) {
  auto a = NewAdvanceConfig();
  if (coin(r)) a->SetPrivateLink(RandomPrivateLinkMeta(r));
  if (coin(r)) a->SetIncreaseSetting(RandomIncreaseMigrate(r));
  if (coin(r)) {
    std::vector<std::shared_ptr<TimeBandwidth>> w(r() % 4);
    for (auto& x : w) x = RandomTimeBandwidth(r);
    a->SetTimeBandwidthSetting(std::move(w));
  }
  if (coin(r)) a->SetRenameSetting(RandomRenameFilter(r));
  return a;
}

std::shared_ptr<BucketAccessConfig> RandomBucketAccessConfig(ApiRng& r) {
  auto b = NewBucketAccessConfig();
  b->SetRegion(maybeText(r));
  b->SetEndpoint(maybeText(r));
  b->SetAK(maybeText(r));
  b->SetSK(maybeText(r));
  b->SetBucketName(text(r));
  b->SetRoleXrn(maybeText(r));
  if (coin(r)) b->SetVendor(enumValue<StorageVendor>(r));
  return b;
}

std::shared_ptr<TargetBucketConfig> RandomTargetBucketConfig(ApiRng& r) {
  auto t = NewTargetBucketConfig();
  t->SetAK(maybeText(r));
  t->SetSK(maybeText(r));
  t->SetBucketName(text(r));
  t->SetRoleXrn(maybeText(r));
  return t;
}

std::shared_ptr<ObjectSourceConfig> RandomObjectSourceConfig(ApiRng& r) {
  auto o = NewObjectSourceConfig();
  o->SetBucketAccessConfig(RandomBucketAccessConfig(r));
  if (coin(r)) o->SetPrefixList(texts(r, 4));
  o->SetScanWithDelimiter(coin(r));
  o->SetStartTime(maybeText(r));
  o->SetPrefixListFile(maybeText(r));
  o->SetKeyListFile(maybeText(r));
  return o;
}

std::shared_ptr<UrlSourceConfig> RandomUrlSourceConfig(ApiRng& r) {
  auto u = NewUrlSourceConfig();
  u->SetIsUrlTryRangeGet(maybe(r, coin(r)));
  u->SetUrlListLink(maybeText(r));
  if (coin(r)) u->SetBucketAccessConfig(RandomBucketAccessConfig(r));
  u->SetUrlListName(maybeText(r));
  return u;
}

std::shared_ptr<Source> RandomSource(ApiRng& r) {
  auto s = NewSource();
  if (coin(r)) s->SetUrlSourceConfig(RandomUrlSourceConfig(r));
  if (coin(r)) s->SetObjectSourceConfig(RandomObjectSourceConfig(r));
  return s;
}

std::shared_ptr<CreateDataMigrateTaskReq> RandomCreateDataMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<CreateDataMigrateTaskReq>();
  q->SetBasicConfig(RandomBasicConfig(r));
  if (coin(r)) q->SetAdvanceConfig(RandomAdvanceConfig(r));
  q->SetSource(RandomSource(r));
  q->SetTarget(RandomTargetBucketConfig(r));
  return q;
}

std::shared_ptr<CreateDataMigrateTaskResp> RandomCreateDataMigrateTaskResp(ApiRng& r) {
  auto q = std::make_shared<CreateDataMigrateTaskResp>();
  q->SetTaskID(num(r));
  return q;
}

std::shared_ptr<ConvoyTaskProgress> RandomConvoyTaskProgress(ApiRng& r) {
  auto p = NewConvoyTaskProgress();
  p->SetFailedBytes(num(r));
  p->SetFailedObjects(num(r));
  p->SetRemainingBytes(num(r));
  p->SetRemainingObjects(num(r));
  p->SetNotExistBytes(num(r));
  p->SetNotExistObjectCount(num(r));
  p->SetSkipBytes(num(r));
  p->SetSkipObjectCount(num(r));
  p->SetTotalBytes(num(r));
  p->SetTotalObjects(num(r));
  p->SetTransferredBytes(num(r));
  p->SetTransferredObjects(num(r));
  p->SetTransferBytesSpeed(num(r));
  p->SetTransferCountSpeed(num(r));
  return p;
}

std::shared_ptr<TaskReport> RandomTaskReport(ApiRng& r) {
  auto t = NewTaskReport();
  t->SetSuccessListName(text(r));
  t->SetFailedListName(text(r));
  t->SetReportName(text(r));
  return t;
}

std::shared_ptr<QueryDataMigrateTaskReq> RandomQueryDataMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<QueryDataMigrateTaskReq>();
  q->SetTaskID(num(r));
  return q;
}

std::shared_ptr<QueryDataMigrateTaskResp> RandomQueryDataMigrateTaskResp(ApiRng& r) {
  auto q = std::make_shared<QueryDataMigrateTaskResp>();
  q->SetCreateTime(text(r, 19));
  q->SetTaskID(num(r));
  q->SetTaskStatus(enumValue<MigrateTaskState>(r));
  q->SetBasicConfig(RandomBasicConfig(r));
  q->SetAdvanceConfig(RandomAdvanceConfig(r));
  q->SetSource(RandomSource(r));
  q->SetTarget(RandomTargetBucketConfig(r));
  q->SetTaskProgress(RandomConvoyTaskProgress(r));
  q->SetTaskReport(RandomTaskReport(r));
  return q;
}

std::shared_ptr<StopDataMigrateTaskReq> RandomStopDataMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<StopDataMigrateTaskReq>();
  q->SetTaskID(num(r));
  return q;
}

std::shared_ptr<ResumeDataMigrateTaskReq> RandomResumeDataMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<ResumeDataMigrateTaskReq>();
  q->SetTaskID(num(r));
  return q;
}

std::shared_ptr<CreateFailureDataMigrateTaskReq> RandomCreateFailureDataMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<CreateFailureDataMigrateTaskReq>();
  q->SetOriginTaskID(num(r));
  q->SetTaskName(text(r));
  return q;
}

std::shared_ptr<CreateFailureDataMigrateTaskResp> RandomCreateFailureDataMigrateTaskResp(ApiRng& r) {
  auto q = std::make_shared<CreateFailureDataMigrateTaskResp>();
  q->SetTaskID(num(r));
  return q;
}

std::shared_ptr<ListDataMigrateTaskReq> RandomListDataMigrateTaskReq(ApiRng& r) {
  auto q = std::make_shared<ListDataMigrateTaskReq>();
  q->SetOffset(num32(r));
  q->SetLimit(maybe(r, num32(r)));
  if (coin(r)) q->SetTaskStatus(enumValue<MigrateTaskState>(r));
  return q;
}

std::shared_ptr<ConvoyTaskInfo> RandomConvoyTaskInfo(ApiRng& r) {
  auto c = NewConvoyTaskInfo();
  c->SetCreateTime(text(r, 19));
  c->SetTaskID(num(r));
  c->SetTaskName(text(r));
  c->SetTaskStatus(enumValue<MigrateTaskState>(r));
  c->SetTaskProgress(RandomConvoyTaskProgress(r));
  return c;
}

std::shared_ptr<ListDataMigrateTaskResp> RandomListDataMigrateTaskResp(ApiRng& r) {
  auto q = std::make_shared<ListDataMigrateTaskResp>();
  if (coin(r)) {
    std::vector<std::shared_ptr<ConvoyTaskInfo>> v(r() % 4);
    for (auto& x : v) x = RandomConvoyTaskInfo(r);
    q->SetTaskList(std::move(v));
  }
  q->SetCount(num32(r));
  q->SetTotal(num32(r));
  return q;
}

std::shared_ptr<ListMigrateTaskResp> ListReplyWith(size_t entries) {
  auto q = std::make_shared<ListMigrateTaskResp>();
  std::vector<std::shared_ptr<MigrateTaskInfo>> v;
  v.reserve(entries);
  for (size_t i = 0; i < entries; ++i) {
    auto m = NewMigrateTaskInfo();
    m->SetID(int64_t(100000 + i));
    m->SetAccountId(2100012345);
    m->SetTaskName("migration-task-" + std::to_string(i));
    m->SetTaskType("s3");
    m->SetRegion("cn-north-1");
    m->SetTaskStatus(MigrateTaskState(int64_t(i % 8)));
    m->SetCreateTime("2024-03-05 12:34:56");
    m->SetBucketName("target-bucket-" + std::to_string(i % 10));
    m->SetReportName("task_" + std::to_string(i) + "_1709612096_report");
    if (i % 3 == 0) m->SetRetriedTaskName(std::string("migration-task-" + std::to_string(i) + "-failure"));
    auto p = NewTaskProgress();
    p->TotalBytes = int64_t(1) << 40;
    p->TransferBytes = int64_t(i) * 1048576;
    p->LeftBytes = p->TotalBytes - p->TransferBytes;
    p->TotalObjects = 1000000;
    p->TransferObjects = int64_t(i) * 100;
    p->LeftObjects = p->TotalObjects - p->TransferObjects;
    p->TotalSeconds = 3600;
    p->LeftSeconds = -1;
    p->TransferBytesSpeed = 104857600;
    p->TransferCountSpeed = 250;
    m->SetProgress(p);
    m->SetIsReportReady(i % 2 == 0);
    v.push_back(std::move(m));
  }
  q->SetInfos(std::move(v));
  q->SetTotal(int32_t(entries));
  return q;
}

std::shared_ptr<CreateObjectMigrateTaskReq> CreateRequestWith(size_t prefixes, size_t windows) {
  auto q = std::make_shared<CreateObjectMigrateTaskReq>();
  q->SetTaskName("nightly-logs-migration");
  auto src = NewObjectEndpoint();
  src->SetRegion(std::string("cn-north-1"));
  src->SetEndpoint(std::string("https://s3.cn-north-1.example.com"));
  src->SetAK(std::string("AKIDEXAMPLE000000000"));
  src->SetSK(std::string("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"));
  src->SetBucketName("source-logs");
  src->SetVendor(StorageVendor::StorageVendorS3);
  src->SetPolicy(OverwritePolicy::LastModify);
  std::vector<std::string> list;
  list.reserve(prefixes);
  for (size_t i = 0; i < prefixes; ++i)
    list.push_back("logs/region-" + std::to_string(i % 17) + "/day-" + std::to_string(i) + "/");
  src->SetPrefixList(std::move(list));
  q->SetSource(src);
  auto dst = NewObjectEndpoint();
  dst->SetRegion(std::string("cn-north-1"));
  dst->SetBucketName("target-archive");
  dst->SetPrefix(std::string("imported/"));
  q->SetTarget(dst);
  std::vector<std::shared_ptr<TimeBandwidth>> w;
  for (size_t i = 0; i < windows; ++i) {
    auto t = NewTimeBandwidth();
    t->SetStart(int32_t(i % 24));
    t->SetEnd(int32_t(i % 24 + 1));
    t->SetBandwidth(int64_t(1048576) * int64_t(i + 1));
    w.push_back(std::move(t));
  }
  q->SetRanges(std::move(w));
  q->SetBandwidth(104857600);
  q->SetCrcEnable(true);
  q->SetDirective(StorageClassDirective::Ia);
  q->SetAllowFailedNum(-1);
  return q;
}

}  // namespace convoy::tests
