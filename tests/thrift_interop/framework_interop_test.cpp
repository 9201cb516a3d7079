// The framework's generated records against Apache Thrift's C++ code
// generated from the same IDL, over random records: our two encodings read
// back equal through our two readers, the peer reads both into equal values
// and writes exactly our plain writer's bytes, and we read the peer's bytes.
// Duplicate map keys and unknown fields of every type are read alike.
#include <gtest/gtest.h>

#include "peer_fw/framework_types.h"
#include "tests/thrift_interop/framework_samples.h"
#include "tests/thrift_interop/peer_checks.h"

namespace convoy::tests {
namespace {

using namespace peercheck;

constexpr int kRounds = 200;

TEST(FrameworkInterop, RandomRecordsAgreeWithThePeer) {
  FwRng r(20261218);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    checkInterop<framework::TopInfo, thriftpeer_fw::TopInfo>(*RandomTopInfo(r));
    checkInterop<framework::JobContext, thriftpeer_fw::JobContext>(*RandomJobContext(r));
    checkInterop<framework::MgrReq, thriftpeer_fw::MgrReq>(*RandomMgrReq(r));
    checkInterop<framework::DebugInfo, thriftpeer_fw::DebugInfo>(*RandomDebugInfo(r));
    checkInterop<framework::Status, thriftpeer_fw::Status>(*RandomStatus(r));
    checkInterop<framework::CommonResponse, thriftpeer_fw::CommonResponse>(*RandomCommonResponse(r));
    checkInterop<framework::MgrResp, thriftpeer_fw::MgrResp>(*RandomMgrResp(r));
    checkInterop<framework::MGRListJobsReq, thriftpeer_fw::MGRListJobsReq>(*RandomListJobsReq(r));
    checkInterop<framework::MGRListJobsResp, thriftpeer_fw::MGRListJobsResp>(*RandomListJobsResp(r));
    checkInterop<framework::MGRVersionResp, thriftpeer_fw::MGRVersionResp>(*RandomVersionResp(r));
    checkInterop<framework::MultiMGRListLivesResp, thriftpeer_fw::MultiMGRListLivesResp>(*RandomLivesResp(r));
    if (HasFatalFailure()) return;
  }
}

TEST(FrameworkInterop, TheLaterOfTwoEntriesWithOneKeyWins) {
  // The peer writes a job listing; the same key then appears twice on the wire.
  thriftpeer_fw::MGRListJobsResp peer;
  peer.Jobs[thriftpeer_fw::JobStatus::Running] = {"a"};
  Bytes one = peerWrite(peer);
  // 0D 0001 08 0F <count> <key> <list>: duplicate the entry and raise the count.
  Bytes entry(one.begin() + 9, one.end() - 1);
  Bytes twice(one.begin(), one.begin() + 9);
  twice[8] = 2;
  twice.insert(twice.end(), entry.begin(), entry.end());
  Bytes second = entry;
  second.back() = 'b';
  twice.insert(twice.end(), second.begin(), second.end());
  twice.push_back(0);
  auto theirs = peerRead<thriftpeer_fw::MGRListJobsResp>(twice);
  EXPECT_EQ(theirs.Jobs.at(thriftpeer_fw::JobStatus::Running), std::vector<std::string>{"b"});
  framework::MGRListJobsResp want;
  want.SetJobs(std::map<framework::JobStatus, std::vector<std::string>>{{framework::JobStatus::Running, {"b"}}});
  expectBothReadersGive(twice, want, "duplicate key");
}

TEST(FrameworkInterop, AbsentAndEmptyOptionalsTravelAsThePeerHoldsThem) {
  thriftpeer_fw::JobContext peer;
  peer.__set_Extra({});
  peer.__set_Pad("");
  peer.__set_AccountID(0);
  Bytes theirs = peerWrite(peer);
  framework::JobContext ours;
  ASSERT_FALSE(ours.FastRead(theirs).err);
  EXPECT_TRUE(ours.IsSetExtra());
  EXPECT_TRUE(ours.IsSetPad());
  EXPECT_TRUE(ours.IsSetAccountID());
  EXPECT_FALSE(ours.IsSetUserID());
  EXPECT_EQ(fastBytes(ours).size(), theirs.size());
  EXPECT_EQ(plainBytes(ours), theirs);
  auto back = peerRead<thriftpeer_fw::JobContext>(fastBytes(ours));
  EXPECT_TRUE(back == peer);
  EXPECT_TRUE(back.__isset.Extra);
  EXPECT_FALSE(back.__isset.UserID);
}

}  // namespace
}  // namespace convoy::tests
