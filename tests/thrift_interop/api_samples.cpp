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
