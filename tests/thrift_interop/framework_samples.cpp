#include "tests/thrift_interop/framework_samples.h"

#include <fmt/format.h>

namespace convoy::tests {

using namespace framework;
namespace bt = ::brisk::bthrift;

namespace {

bool coin(FwRng& r) { return r() & 1; }

std::string text(FwRng& r, size_t max = 24) {
  std::string s(r() % (max + 1), '\0');
  for (auto& c : s) c = char(r() % 256);  // any bytes: texts are not checked for an encoding
  return s;
}

std::optional<std::string> maybeText(FwRng& r) {
  return coin(r) ? std::optional<std::string>(text(r)) : std::nullopt;
}

int64_t num(FwRng& r) {
  switch (r() % 4) {
    case 0: return 0;
    case 1: return -1;
    case 2: return int64_t(r());
    default: return int64_t(r() % 100000);
  }
}

// Enumeration values, in and out of their tables, within 32 bits.
template <typename E>
E enumValue(FwRng& r) {
  static const int64_t vals[] = {0, 1, 2, 3, 4, 7, 11, 27, 35, -1, 2147483647, -2147483648LL};
  return E(vals[r() % std::size(vals)]);
}

std::vector<std::string> texts(FwRng& r, size_t max) {
  std::vector<std::string> v(r() % (max + 1));
  for (auto& s : v) s = text(r, 12);
  return v;
}

}  // namespace

std::shared_ptr<TopInfo> RandomTopInfo(FwRng& r) {
  auto t = NewTopInfo();
  t->SetSource(text(r));
  t->SetRealIP(text(r, 15));
  t->SetAccountIsInternal(coin(r));
  t->SetRoleID(text(r));
  t->SetRegion(text(r));
  t->SetMoniker(text(r));
  t->SetSite(text(r));
  t->SetIsOpsRequest(coin(r));
  t->SetVersion(coin(r) ? "2018-01-01" : "");
  t->SetService(text(r));
  return t;
}

std::shared_ptr<JobContext> RandomJobContext(FwRng& r) {
  auto c = NewJobContext();
  c->SetRequestID(text(r, 36));
  c->SetProduct(enumValue<Product>(r));
  if (coin(r)) c->SetAccountID(int32_t(num(r)));
  c->SetDesc(text(r));
  c->SetStartTime(text(r));
  c->SetEndTime(text(r));
  if (coin(r)) c->SetUserID(int32_t(num(r)));
  c->SetPad(maybeText(r));
  if (coin(r)) c->SetTop(RandomTopInfo(r));
  c->SetClusterDomain(maybeText(r));
  c->SetProductStr(text(r));
  if (coin(r)) c->SetAccountID64(num(r));
  c->SetGetJobStatusID(text(r));
  c->SetAction(text(r));
  c->SetStage(text(r));
  c->SetCurStatus(enumValue<JobStatus>(r));
  c->SetCurStage(text(r));
  c->SetJobOps(enumValue<JobOption>(r));
  c->SetSaveVersion(int32_t(num(r)));
  if (coin(r)) {
    std::map<std::string, std::string> extra;
    for (size_t n = r() % 5; n > 0; --n) extra[text(r, 8)] = text(r, 8);  // possibly empty
    c->SetExtra(std::move(extra));
  }
  return c;
}

std::shared_ptr<DebugInfo> RandomDebugInfo(FwRng& r) {
  auto d = NewDebugInfo();
  if (coin(r)) {
    std::vector<bt::Bytes> entries(r() % 4);
    for (auto& e : entries) e = text(r, 16);
    d->SetStackEntries(std::move(entries));
  }
  d->SetDetail(maybeText(r));
  return d;
}

std::shared_ptr<Status> RandomStatus(FwRng& r) {
  auto s = NewStatus();
  s->SetCode(int32_t(num(r)));
  s->SetStatus(text(r));
  s->SetMessage(text(r));
  if (coin(r)) {
    auto d = NewDetails();
    if (coin(r)) d->SetDebugInfo(RandomDebugInfo(r));
    s->SetDetails(d);
  }
  s->SetHTTPCode(num(r));
  return s;
}

std::shared_ptr<CommonResponse> RandomCommonResponse(FwRng& r) {
  auto c = NewCommonResponse();
  c->SetRequestID(text(r, 36));
  c->SetStatus(RandomStatus(r));
  c->SetProduct(enumValue<Product>(r));
  c->SetAsync(coin(r));
  c->SetProductStr(text(r));
  return c;
}

std::shared_ptr<MgrResp> RandomMgrResp(FwRng& r) {
  auto m = NewMgrResp();
  m->SetCommon(RandomCommonResponse(r));
  if (coin(r)) m->SetCtx(RandomJobContext(r));
  return m;
}

std::shared_ptr<MgrReq> RandomMgrReq(FwRng& r) {
  auto m = NewMgrReq();
  m->SetCtx(RandomJobContext(r));
  return m;
}

std::shared_ptr<MGRListJobsReq> RandomListJobsReq(FwRng& r) {
  auto q = std::make_shared<MGRListJobsReq>();
  q->SetJobID(maybeText(r));
  if (coin(r)) q->SetState(enumValue<JobStatus>(r));
  return q;
}

std::shared_ptr<MGRListJobsResp> RandomListJobsResp(FwRng& r, size_t maxIds) {
  auto m = std::make_shared<MGRListJobsResp>();
  if (coin(r)) {
    std::map<JobStatus, std::vector<std::string>> jobs;
    for (size_t n = r() % 4; n > 0; --n) jobs[enumValue<JobStatus>(r)] = texts(r, maxIds);
    m->SetJobs(std::move(jobs));
  }
  return m;
}

std::shared_ptr<MGRVersionResp> RandomVersionResp(FwRng& r) {
  auto v = std::make_shared<MGRVersionResp>();
  v->SetPkgVersion(text(r));
  v->SetMgrInstanceID(text(r));
  v->SetCluster(text(r));
  return v;
}

std::shared_ptr<MultiMGRListLivesResp> RandomLivesResp(FwRng& r) {
  auto l = std::make_shared<MultiMGRListLivesResp>();
  if (coin(r)) l->SetLives(texts(r, 5));
  return l;
}

std::shared_ptr<JobContext> JobContextWithExtra(size_t extra) {
  auto c = NewJobContext();
  c->SetRequestID("5d1f0c1e-7a51-4cbb-9a65-2b6f0e8cda11");
  c->SetProduct(Product::Convoy);
  c->SetAccountID(2100012345);
  c->SetAccountID64(2100012345);
  c->SetStartTime("2026-01-02T03:04:05+08:00");
  c->SetProductStr("Convoy");
  c->SetAction("CreateMigrateTask");
  auto top = NewTopInfo();
  top->SetVersion("2018-01-01");
  c->SetTop(top);
  std::map<std::string, std::string> m;
  for (size_t i = 0; i < extra; ++i) m[fmt::format("annotation-{:02}", i)] = fmt::format("value-of-annotation-{}", i);
  c->SetExtra(std::move(m));
  return c;
}

std::shared_ptr<MGRListJobsResp> ListJobsRespWithIds(size_t ids) {
  auto m = std::make_shared<MGRListJobsResp>();
  std::map<JobStatus, std::vector<std::string>> jobs;
  for (size_t i = 0; i < ids; ++i)
    jobs[JobStatus(int64_t(i % 10))].push_back(fmt::format("{:08x}-7a51-4cbb-9a65-2b6f0e8cda11", i));
  m->SetJobs(std::move(jobs));
  return m;
}

}  // namespace convoy::tests
