// The job-manager and job-sink records against Apache Thrift's C++ code
// generated from the same IDL, over random records: absent and empty
// optionals, 1 MiB bodies, duplicate map keys and unknown fields.
#include "peer_fw/controller_types.h"
#include "peer_fw/manager_types.h"
#include "tests/thrift_interop/framework_samples.h"
#include "tests/thrift_interop/peer_checks.h"

namespace convoy::tests {
namespace {

using namespace peercheck;

constexpr int kRounds = 150;

TEST(ManagerInterop, RandomRecordsAgreeWithThePeer) {
  FwRng r(20261219);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    checkInterop<manager::JobRecord, thriftpeer_mgr::JobRecord>(*RandomJobRecord(r, i % 50 == 0));
    checkInterop<manager::StageRecord, thriftpeer_mgr::StageRecord>(*RandomStageRecord(r));
    checkInterop<manager::JobHistory, thriftpeer_mgr::JobHistory>(*RandomJobHistory(r));
    checkInterop<manager::GetJobReq, thriftpeer_mgr::GetJobReq>(*RandomGetJobReq(r));
    checkInterop<manager::DeleteJobReq, thriftpeer_mgr::DeleteJobReq>(*RandomDeleteJobReq(r));
    checkInterop<manager::GetJobResp, thriftpeer_mgr::GetJobResp>(*RandomGetJobResp(r));
    checkInterop<manager::DeleteJobResp, thriftpeer_mgr::DeleteJobResp>(*manager::NewDeleteJobResp());
    checkInterop<manager::ListJobsReq, thriftpeer_mgr::ListJobsReq>(*RandomMgrListJobsReq(r));
    checkInterop<manager::ListJobsResp, thriftpeer_mgr::ListJobsResp>(*RandomMgrListJobsResp(r));
    checkInterop<manager::SaveJobReq, thriftpeer_mgr::SaveJobReq>(*RandomSaveJobReq(r));
    checkInterop<manager::SaveJobAllDataReq, thriftpeer_mgr::SaveJobAllDataReq>(*RandomSaveJobAllDataReq(r));
    auto ph = manager::NewSaveJobResp();
    ph->SetPh(i % 2 ? "record not found" : "");
    checkInterop<manager::SaveJobResp, thriftpeer_mgr::SaveJobResp>(*ph);
    checkInterop<manager::SaveJobAllDataResp, thriftpeer_mgr::SaveJobAllDataResp>(*manager::NewSaveJobAllDataResp());
    checkInterop<controller::ListJobSinkReq, thriftpeer_ctl::ListJobSinkReq>(controller::ListJobSinkReq());
    checkInterop<controller::ListJobSinkResp, thriftpeer_ctl::ListJobSinkResp>(*RandomListJobSinkResp(r));
    checkInterop<controller::SetJobSinkReq, thriftpeer_ctl::SetJobSinkReq>(*RandomSetJobSinkReq(r));
    checkInterop<controller::SetJobSinkResp, thriftpeer_ctl::SetJobSinkResp>(controller::SetJobSinkResp());
    if (HasFatalFailure()) return;
  }
}

TEST(ManagerInterop, JobControlRecordsAgreeWithThePeer) {
  FwRng r(20261220);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    checkInterop<manager::SaveJobWithVersionReq, thriftpeer_mgr::SaveJobWithVersionReq>(*RandomSaveJobWithVersionReq(r));
    checkInterop<manager::SaveJobWithVersionResp, thriftpeer_mgr::SaveJobWithVersionResp>(
        *RandomSaveJobWithVersionResp(r));
    checkInterop<manager::AbortJobReq, thriftpeer_mgr::AbortJobReq>(*RandomJobControlReq<manager::AbortJobReq>(r));
    checkInterop<manager::RetryJobReq, thriftpeer_mgr::RetryJobReq>(*RandomJobControlReq<manager::RetryJobReq>(r));
    checkInterop<manager::RollbackJobReq, thriftpeer_mgr::RollbackJobReq>(
        *RandomJobControlReq<manager::RollbackJobReq>(r));
    auto ph = manager::NewAbortJobResp();
    ph->SetPh(i % 3 ? "" : "x");
    checkInterop<manager::AbortJobResp, thriftpeer_mgr::AbortJobResp>(*ph);
    checkInterop<manager::RetryJobResp, thriftpeer_mgr::RetryJobResp>(*manager::NewRetryJobResp());
    checkInterop<manager::RollbackJobResp, thriftpeer_mgr::RollbackJobResp>(*manager::NewRollbackJobResp());
    checkInterop<manager::DescribeJobsReq, thriftpeer_mgr::DescribeJobsReq>(*RandomDescribeJobsReq(r));
    checkInterop<manager::DescribeJobsResp, thriftpeer_mgr::DescribeJobsResp>(*RandomDescribeJobsResp(r));
    checkInterop<manager::JobsOperationReq, thriftpeer_mgr::JobsOperationReq>(*RandomJobsOperationReq(r));
    checkInterop<manager::JobsOperationResp, thriftpeer_mgr::JobsOperationResp>(*RandomJobsOperationResp(r));
    checkInterop<manager::MigrateJobDBReq, thriftpeer_mgr::MigrateJobDBReq>(*RandomMigrateJobDBReq(r));
    checkInterop<manager::MigrateJobDBResp, thriftpeer_mgr::MigrateJobDBResp>(*RandomMigrateJobDBResp(r));
    if (HasFatalFailure()) return;
  }
  // A page of 1000 job records.
  checkInterop<manager::DescribeJobsResp, thriftpeer_mgr::DescribeJobsResp>(*DescribeJobsRespWithRecords(1000, 64));
}

TEST(ManagerInterop, SearchPatternKeyTwiceAndPresenceAsThePeerHoldsThem) {
  thriftpeer_mgr::ListJobsReq peer;
  peer.__set_SearchPattern({{"ctx_action LIKE", "a"}});
  peer.__set_OldMode(false);
  Bytes one = peerWrite(peer);
  manager::ListJobsReq ours;
  ASSERT_FALSE(ours.FastRead(one).err);
  EXPECT_TRUE(ours.IsSetOldMode());
  EXPECT_FALSE(ours.GetOldMode());
  EXPECT_EQ(plainBytes(ours), one);

  // The same key twice in one map: the later value, for the peer and for us.
  manager::ListJobsReq twice;
  twice.SetSearchPattern(std::map<std::string, std::string>{{"k", "1"}});
  Bytes b = plainBytes(twice);
  // 0A0001.. 0A0002.. then 0D0003 0B0B <count> <entry>: double the entry.
  const size_t mapAt = 22, entryAt = mapAt + 9;
  const size_t entryLen = 4 + 1 + 4 + 1;
  Bytes second(b.begin() + long(entryAt), b.begin() + long(entryAt + entryLen));
  second.back() = '2';
  b[mapAt + 8] = 2;
  b.insert(b.begin() + long(entryAt + entryLen), second.begin(), second.end());
  auto theirs = peerRead<thriftpeer_mgr::ListJobsReq>(b);
  EXPECT_EQ(theirs.SearchPattern.at("k"), "2");
  manager::ListJobsReq want;
  want.SetSearchPattern(std::map<std::string, std::string>{{"k", "2"}});
  expectBothReadersGive(b, want, "duplicate key");

  thriftpeer_mgr::SaveJobReq save;
  save.__set_StageCtx("");
  save.__set_Resp("");
  manager::SaveJobReq mine;
  ASSERT_FALSE(mine.FastRead(peerWrite(save)).err);
  EXPECT_TRUE(mine.IsSetStageCtx());
  EXPECT_TRUE(mine.IsSetResp());
  EXPECT_FALSE(mine.IsSetStartTime());
  EXPECT_TRUE(peerRead<thriftpeer_mgr::SaveJobReq>(fastBytes(mine)) == save);
}

}  // namespace
}  // namespace convoy::tests
