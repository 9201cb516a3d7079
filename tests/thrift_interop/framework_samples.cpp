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

namespace {

std::optional<bt::Bytes> maybeBytes(FwRng& r, size_t max = 32) {
  if (!coin(r)) return std::nullopt;
  return bt::Bytes(text(r, max));
}

std::optional<bool> maybeFlag(FwRng& r) { return coin(r) ? std::optional<bool>(coin(r)) : std::nullopt; }

}  // namespace

std::shared_ptr<manager::JobRecord> RandomJobRecord(FwRng& r, bool bigBody) {
  auto j = manager::NewJobRecord();
  j->SetCtx(RandomJobContext(r));
  j->SetStatus(RandomStatus(r));
  auto req = NewPrivateReq();
  req->SetReqBytes(text(r, 64));
  j->SetReq(req);
  if (coin(r)) {
    auto resp = NewPrivateResp();
    resp->SetRespBytes(text(r, 64));
    j->SetResp(resp);
  }
  j->SetHistory(maybeBytes(r));
  if (bigBody) j->SetStageCtx(bt::Bytes(std::string(size_t(1) << 20, char(r() % 256))));
  else j->SetStageCtx(maybeBytes(r));
  j->SetMgrId(text(r, 8));
  j->SetSource(coin(r) ? "LocalDB" : "WebController");
  return j;
}

std::shared_ptr<manager::StageRecord> RandomStageRecord(FwRng& r) {
  auto s = manager::NewStageRecord();
  s->SetStage(text(r, 12));
  s->SetStartTime(text(r, 25));
  s->SetEndTime(maybeText(r));
  return s;
}

std::shared_ptr<manager::JobHistory> RandomJobHistory(FwRng& r) {
  auto h = std::make_shared<manager::JobHistory>();
  if (coin(r)) {
    std::vector<std::shared_ptr<manager::StageRecord>> v(r() % 5);
    for (auto& s : v) s = RandomStageRecord(r);
    h->SetHistory(std::move(v));
  }
  return h;
}

template <typename Q>
void fillTrailer(FwRng& r, Q& q) {
  q.SetProductStr(text(r, 8));
  q.SetOldMode(maybeFlag(r));
  q.SetJobMode(coin(r) ? "" : "LocalDB");
}

std::shared_ptr<manager::GetJobReq> RandomGetJobReq(FwRng& r) {
  auto q = manager::NewGetJobReq();
  q->SetJobID(text(r, 36));
  fillTrailer(r, *q);
  return q;
}

std::shared_ptr<manager::DeleteJobReq> RandomDeleteJobReq(FwRng& r) {
  auto q = std::make_shared<manager::DeleteJobReq>();
  q->SetJobID(text(r, 36));
  fillTrailer(r, *q);
  return q;
}

std::shared_ptr<manager::GetJobResp> RandomGetJobResp(FwRng& r) {
  auto g = manager::NewGetJobResp();
  g->SetJob(RandomJobRecord(r));
  return g;
}

std::shared_ptr<manager::ListJobsReq> RandomMgrListJobsReq(FwRng& r) {
  auto q = manager::NewListJobsReq();
  q->SetOffset(num(r));
  q->SetLimit(num(r));
  if (coin(r)) {
    std::map<std::string, std::string> m;
    for (size_t n = r() % 4; n > 0; --n) m[text(r, 10)] = text(r, 10);
    q->SetSearchPattern(std::move(m));
  }
  fillTrailer(r, *q);
  return q;
}

std::shared_ptr<manager::ListJobsResp> RandomMgrListJobsResp(FwRng& r, size_t maxRecords) {
  auto l = manager::NewListJobsResp();
  if (coin(r)) {
    std::vector<std::shared_ptr<manager::JobRecord>> v(r() % (maxRecords + 1));
    for (auto& j : v) j = RandomJobRecord(r);
    l->SetRecords(std::move(v));
  }
  l->SetTotal(num(r));
  return l;
}

std::shared_ptr<manager::SaveJobReq> RandomSaveJobReq(FwRng& r) {
  auto q = manager::NewSaveJobReq();
  q->SetJobID(text(r, 36));
  q->SetCurStage(text(r, 12));
  q->SetCurStatus(enumValue<JobStatus>(r));
  if (coin(r)) q->SetStatus(RandomStatus(r));
  q->SetStageCtx(maybeBytes(r));
  q->SetResp(maybeBytes(r));
  q->SetNextStage(text(r, 12));
  q->SetMgrId(maybeText(r));
  q->SetStartTime(maybeText(r));
  q->SetEndTime(maybeText(r));
  fillTrailer(r, *q);
  return q;
}

std::shared_ptr<manager::SaveJobAllDataReq> RandomSaveJobAllDataReq(FwRng& r) {
  auto q = std::make_shared<manager::SaveJobAllDataReq>();
  q->SetJobID(text(r, 36));
  q->SetCurStage(text(r, 12));
  q->SetCurStatus(enumValue<JobStatus>(r));
  if (coin(r)) q->SetStatus(RandomStatus(r));
  q->SetStageCtx(maybeBytes(r));
  q->SetResp(maybeBytes(r));
  q->SetNextStage(text(r, 12));
  q->SetMgrId(maybeText(r));
  q->SetStartTime(maybeText(r));
  q->SetEndTime(maybeText(r));
  q->SetHistory(maybeBytes(r));
  q->SetReq(maybeBytes(r));
  q->SetJobContext(maybeBytes(r));
  fillTrailer(r, *q);
  return q;
}

std::shared_ptr<controller::ListJobSinkResp> RandomListJobSinkResp(FwRng& r) {
  auto l = std::make_shared<controller::ListJobSinkResp>();
  if (coin(r)) {
    std::vector<std::shared_ptr<controller::JobSinkProduct>> v(r() % 4);
    for (auto& p : v) {
      p = controller::NewJobSinkProduct();
      p->SetProductStr(text(r, 8));
      p->SetInstance(text(r, 8));
    }
    l->SetData(std::move(v));
  }
  return l;
}

std::shared_ptr<controller::SetJobSinkReq> RandomSetJobSinkReq(FwRng& r) {
  auto q = std::make_shared<controller::SetJobSinkReq>();
  q->SetProductStr(text(r, 8));
  q->SetInstance(coin(r) ? "All" : text(r, 8));
  q->SetEnabled(maybeFlag(r));
  return q;
}

std::shared_ptr<manager::SaveJobWithVersionReq> RandomSaveJobWithVersionReq(FwRng& r) {
  auto q = manager::NewSaveJobWithVersionReq();
  q->SetJobID(text(r, 36));
  q->SetCurStage(text(r, 12));
  q->SetCurStatus(enumValue<JobStatus>(r));
  if (coin(r)) q->SetStatus(RandomStatus(r));
  q->SetStageCtx(maybeBytes(r));
  q->SetResp(maybeBytes(r));
  q->SetNextStage(text(r, 12));
  q->SetVersion(int32_t(num(r)));
  q->SetMgrId(maybeText(r));
  q->SetStartTime(maybeText(r));
  q->SetEndTime(maybeText(r));
  q->SetProductStr(text(r, 8));
  q->SetOldMode(maybeFlag(r));
  q->SetJobMode(text(r, 8));
  return q;
}

std::shared_ptr<manager::SaveJobWithVersionResp> RandomSaveJobWithVersionResp(FwRng& r) {
  auto v = manager::NewSaveJobWithVersionResp();
  v->SetPh(coin(r) ? "record not found" : text(r, 8));
  v->SetVersion(int32_t(num(r)));
  return v;
}

template <typename Q>
std::shared_ptr<Q> RandomJobControlReq(FwRng& r) {
  auto q = std::make_shared<Q>();
  q->SetJobID(text(r, 36));
  q->SetProduct(enumValue<Product>(r));
  q->SetProductStr(text(r, 8));
  q->SetOldMode(maybeFlag(r));
  q->SetJobMode(text(r, 8));
  return q;
}
template std::shared_ptr<manager::AbortJobReq> RandomJobControlReq<manager::AbortJobReq>(FwRng&);
template std::shared_ptr<manager::RetryJobReq> RandomJobControlReq<manager::RetryJobReq>(FwRng&);
template std::shared_ptr<manager::RollbackJobReq> RandomJobControlReq<manager::RollbackJobReq>(FwRng&);

std::shared_ptr<manager::DescribeJobsReq> RandomDescribeJobsReq(FwRng& r) {
  auto q = manager::NewDescribeJobsReq();
  q->SetProduct(text(r, 8));
  q->SetFinished(coin(r));
  q->SetOffset(num(r));
  q->SetLimit(num(r));
  if (coin(r)) {
    std::map<std::string, std::string> m;
    for (size_t n = r() % 4; n > 0; --n) m[text(r, 10)] = text(r, 10);
    q->SetSearchPattern(std::move(m));
  }
  q->SetDesc(coin(r));
  if (coin(r)) q->SetJobStatus(texts(r, 4));
  q->SetMgrId(maybeText(r));
  q->SetOldMode(maybeFlag(r));
  q->SetJobMode(text(r, 8));
  return q;
}

std::shared_ptr<manager::DescribeJobsResp> RandomDescribeJobsResp(FwRng& r, size_t maxRecords) {
  auto d = manager::NewDescribeJobsResp();
  if (coin(r)) {
    std::vector<std::shared_ptr<manager::JobRecord>> v(r() % (maxRecords + 1));
    for (auto& j : v) j = RandomJobRecord(r);
    d->SetRecords(std::move(v));
  }
  d->SetTotal(num(r));
  return d;
}

std::shared_ptr<manager::JobsOperationReq> RandomJobsOperationReq(FwRng& r) {
  auto q = manager::NewJobsOperationReq();
  q->SetOperation(coin(r) ? "cleanjobs" : text(r, 12));
  if (coin(r)) q->SetJobID(texts(r, 5));
  q->SetOpCtx(maybeText(r));
  q->SetProductStr(text(r, 8));
  q->SetOldMode(maybeFlag(r));
  q->SetJobMode(text(r, 8));
  return q;
}

std::shared_ptr<manager::JobsOperationResp> RandomJobsOperationResp(FwRng& r) {
  auto o = manager::NewJobsOperationResp();
  o->SetOperation(text(r, 12));
  o->SetOperationStatus(enumValue<manager::JobsOperationStat>(r));
  o->SetSucceedNum(int32_t(num(r)));
  o->SetTotal(int32_t(num(r)));
  return o;
}

std::shared_ptr<manager::MigrateJobDBReq> RandomMigrateJobDBReq(FwRng& r) {
  auto q = manager::NewMigrateJobDBReq();
  q->SetSourceDB(coin(r) ? "LocalDB" : "WebController");
  q->SetTargetDB(text(r, 12));
  if (coin(r)) q->SetJobID(texts(r, 5));
  q->SetProductStr(text(r, 8));
  return q;
}

std::shared_ptr<manager::MigrateJobDBResp> RandomMigrateJobDBResp(FwRng& r) {
  auto m = manager::NewMigrateJobDBResp();
  m->SetOperationStatus(enumValue<manager::JobsOperationStat>(r));
  m->SetSucceedNum(int32_t(num(r)));
  m->SetTotal(int32_t(num(r)));
  return m;
}

std::shared_ptr<manager::DescribeJobsResp> DescribeJobsRespWithRecords(size_t records, size_t bodyBytes) {
  auto d = manager::NewDescribeJobsResp();
  std::vector<std::shared_ptr<manager::JobRecord>> v(records);
  for (size_t i = 0; i < records; ++i) {
    v[i] = JobRecordWithBodies(bodyBytes);
    v[i]->GetCtx()->SetRequestID(fmt::format("{:08x}-7a51-4cbb-9a65-2b6f0e8cda11", i));
  }
  d->SetRecords(std::move(v));
  d->SetTotal(int64_t(records));
  return d;
}

std::shared_ptr<manager::JobRecord> JobRecordWithBodies(size_t bodyBytes) {
  auto j = manager::NewJobRecord();
  j->SetCtx(JobContextWithExtra(4));
  auto st = NewStatus();
  st->SetStatus("OK");
  st->SetHTTPCode(200);
  j->SetStatus(st);
  auto req = NewPrivateReq();
  req->SetReqBytes(std::string(256, 'q'));
  j->SetReq(req);
  auto resp = NewPrivateResp();
  std::string body(bodyBytes, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
  resp->SetRespBytes(body);
  j->SetResp(resp);
  j->SetHistory(bt::Bytes(R"({"History":[{"Stage":"Init","StartTime":"2026-01-02T03:04:05+08:00"}]})"));
  j->SetStageCtx(bt::Bytes(body));
  j->SetMgrId("convoy");
  j->SetSource("LocalDB");
  return j;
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
