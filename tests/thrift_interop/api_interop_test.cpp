// The API records against Apache Thrift's C++ code generated from the same
// IDL, over random records: our plain writer's bytes equal the peer's, the
// peer reads our fast and plain bytes into equal values, we read the peer's
// bytes back equal, and BLength is the number of bytes written.
#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "peer_server/server_types.h"
#include "tests/thrift_interop/api_samples.h"
#include "tests/thrift_interop/peer_checks.h"

namespace convoy::tests {
namespace {

namespace bt = ::brisk::bthrift;
using Bytes = std::vector<uint8_t>;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

std::string hexOf(const Bytes& b) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

using peercheck::expectBothReadersGive;
using peercheck::fastBytes;
using peercheck::peerRead;
using peercheck::peerWrite;
using peercheck::plainBytes;

template <typename Peer, typename M>
void checkInterop(const M& m) {
  SCOPED_TRACE(M::Descriptor().typeName);
  Bytes fast = fastBytes(m);
  Bytes plain = plainBytes(m);
  ASSERT_EQ(fast.size(), plain.size());
  expectBothReadersGive(fast, m, "fast encoding");
  expectBothReadersGive(plain, m, "plain encoding");
  Peer fromFast = peerRead<Peer>(fast);
  Peer fromPlain = peerRead<Peer>(plain);
  EXPECT_TRUE(fromFast == fromPlain);
  Bytes theirs = peerWrite(fromPlain);
  EXPECT_EQ(theirs, plain) << "the peer's writer and our plain writer differ";
  expectBothReadersGive(theirs, m, "peer encoding");
}

namespace peer = ::thriftpeer_server;

TEST(ApiInterop, TaskDefinitionRecordsAgreeWithThePeer) {
  ApiRng r(20240611);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    checkInterop<peer::ObjectEndpoint>(*RandomObjectEndpoint(r));
    checkInterop<peer::PrivateLinkMeta>(*RandomPrivateLinkMeta(r));
    checkInterop<peer::RenameFilter>(*RandomRenameFilter(r));
    checkInterop<peer::IncreaseMigrate>(*RandomIncreaseMigrate(r));
    checkInterop<peer::TimeBandwidth>(*RandomTimeBandwidth(r));
    checkInterop<peer::IncreaseMigrateInfo>(*RandomIncreaseMigrateInfo(r));
    checkInterop<peer::CreateObjectMigrateTaskReq>(*RandomCreateObjectMigrateTaskReq(r));
    checkInterop<peer::CreateFailureMigrateTaskReq>(*RandomCreateFailureMigrateTaskReq(r));
    checkInterop<peer::ModifyObjectMigrateTaskReq>(*RandomModifyObjectMigrateTaskReq(r));
    checkInterop<peer::DeleteMigrateTaskReq>(*RandomDeleteMigrateTaskReq(r));
    if (HasFatalFailure()) return;
  }
  checkInterop<peer::CreateObjectMigrateTaskReq>(*CreateRequestWith(1000, 24));
}

TEST(ApiInterop, BothSidesRefuseTheSameMissingFields) {
  // A request with a name only encodes, but neither side reads it back.
  server::CreateObjectMigrateTaskReq onlyName;
  onlyName.SetTaskName("t");
  Bytes b = fastBytes(onlyName);
  EXPECT_THROW(peerRead<peer::CreateObjectMigrateTaskReq>(b), apache::thrift::protocol::TProtocolException);
  EXPECT_TRUE(server::CreateObjectMigrateTaskReq().FastRead(b).err);
  // The peer's window with field names of its own still matches ours.
  peer::TimeBandwidth w;
  w.__set_start(3);
  w.__set_end_(9);
  w.__set_Bandwidth(-2);
  server::TimeBandwidth ours;
  ASSERT_FALSE(ours.FastRead(peerWrite(w)).err);
  EXPECT_EQ(ours.String(), "TimeBandwidth({Start:3 End:9 Bandwidth:-2})");
}

TEST(ApiInterop, TaskControlAndServiceRecordsAgreeWithThePeer) {
  ApiRng r(20240612);
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    checkInterop<peer::TaskProgress>(*RandomTaskProgress(r));
    checkInterop<peer::IncreasesProgress>(*RandomIncreasesProgress(r));
    checkInterop<peer::MigrateTimeRange>(*RandomMigrateTimeRange(r));
    checkInterop<peer::ObjectMigrateTaskInfo>(*RandomObjectMigrateTaskInfo(r));
    checkInterop<peer::QueryObjectMigrateTaskReq>(*RandomQueryObjectMigrateTaskReq(r));
    checkInterop<peer::QueryObjectMigrateTaskResp>(*RandomQueryObjectMigrateTaskResp(r));
    checkInterop<peer::MigrateTaskInfo>(*RandomMigrateTaskInfo(r));
    checkInterop<peer::ListMigrateTaskReq>(*RandomListMigrateTaskReq(r));
    checkInterop<peer::ListMigrateTaskResp>(*RandomListMigrateTaskResp(r));
    checkInterop<peer::CheckObjectEndpointConnectReq>(*RandomCheckObjectEndpointConnectReq(r));
    checkInterop<peer::CheckObjectEndpointConnectResp>(*RandomCheckObjectEndpointConnectResp(r));
    checkInterop<peer::StopMigrateTaskReq>(*RandomStopMigrateTaskReq(r));
    checkInterop<peer::ResumeMigrateTaskReq>(*RandomResumeMigrateTaskReq(r));
    checkInterop<peer::DetectServerStatusReq>(server::DetectServerStatusReq());
    checkInterop<peer::DetectServerStatusResp>(*RandomDetectServerStatusResp(r));
    checkInterop<peer::ListRegionReq>(server::ListRegionReq());
    checkInterop<peer::RegionMap>(*RandomRegionMap(r));
    checkInterop<peer::ListRegionResp>(*RandomListRegionResp(r));
    checkInterop<peer::GetDefaultNoxDomainReq>(server::GetDefaultNoxDomainReq());
    checkInterop<peer::GetDefaultNoxDomainResp>(*RandomGetDefaultNoxDomainResp(r));
    checkInterop<peer::GetENITrustPolicyResp>(*RandomGetENITrustPolicyResp(r));
    checkInterop<peer::ListAccountReq>(server::ListAccountReq());
    checkInterop<peer::ListAccountResp>(*RandomListAccountResp(r));
    checkInterop<peer::GetPreSignUrlReq>(*RandomGetPreSignUrlReq(r));
    checkInterop<peer::GetPreSignUrlResp>(*RandomGetPreSignUrlResp(r));
    checkInterop<peer::GetPreSignURLListReq>(*RandomGetPreSignURLListReq(r));
    checkInterop<peer::GetPreSignURLListResp>(*RandomGetPreSignURLListResp(r));
    checkInterop<peer::SkipFailedReq>(*RandomSkipFailedReq(r));
    checkInterop<peer::SkipFailedResp>(*RandomSkipFailedResp(r));
    checkInterop<peer::ListBucketsReq>(*RandomListBucketsReq(r));
    checkInterop<peer::ListBucketsResp>(*RandomListBucketsResp(r));
    checkInterop<peer::QueryParcelPriceReq>(server::QueryParcelPriceReq());
    checkInterop<peer::QueryDeviceOverviewReq>(server::QueryDeviceOverviewReq());
    checkInterop<peer::DeviceInfo>(*RandomDeviceInfo(r));
    checkInterop<peer::QueryDeviceOverviewResp>(*RandomQueryDeviceOverviewResp(r));
    if (HasFatalFailure()) return;
  }
  checkInterop<peer::ListMigrateTaskResp>(*ListReplyWith(50));
  // The peer writes the list reply's total after its entries; we read that order too.
  peer::ListMigrateTaskResp theirs;
  theirs.__set_total(7);
  server::ListMigrateTaskResp ours;
  ASSERT_FALSE(ours.FastRead(peerWrite(theirs)).err);
  EXPECT_EQ(ours.GetTotal(), 7);
  EXPECT_EQ(hexOf(peerWrite(theirs)), "0f00010c00000000080002000000070" "0");
}

TEST(ApiInterop, OpenApiRecordsAgreeWithThePeer) {
  ApiRng r(20240613);
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    checkInterop<peer::BasicConfig>(*RandomBasicConfig(r));
    checkInterop<peer::AdvanceConfig>(*RandomAdvanceConfig(r));
    checkInterop<peer::BucketAccessConfig>(*RandomBucketAccessConfig(r));
    checkInterop<peer::TargetBucketConfig>(*RandomTargetBucketConfig(r));
    checkInterop<peer::ObjectSourceConfig>(*RandomObjectSourceConfig(r));
    checkInterop<peer::UrlSourceConfig>(*RandomUrlSourceConfig(r));
    checkInterop<peer::Source>(*RandomSource(r));
    checkInterop<peer::CreateDataMigrateTaskReq>(*RandomCreateDataMigrateTaskReq(r));
    checkInterop<peer::CreateDataMigrateTaskResp>(*RandomCreateDataMigrateTaskResp(r));
    checkInterop<peer::ConvoyTaskProgress>(*RandomConvoyTaskProgress(r));
    checkInterop<peer::TaskReport>(*RandomTaskReport(r));
    checkInterop<peer::QueryDataMigrateTaskReq>(*RandomQueryDataMigrateTaskReq(r));
    checkInterop<peer::QueryDataMigrateTaskResp>(*RandomQueryDataMigrateTaskResp(r));
    checkInterop<peer::StopDataMigrateTaskReq>(*RandomStopDataMigrateTaskReq(r));
    checkInterop<peer::ResumeDataMigrateTaskReq>(*RandomResumeDataMigrateTaskReq(r));
    checkInterop<peer::CreateFailureDataMigrateTaskReq>(*RandomCreateFailureDataMigrateTaskReq(r));
    checkInterop<peer::CreateFailureDataMigrateTaskResp>(*RandomCreateFailureDataMigrateTaskResp(r));
    checkInterop<peer::ListDataMigrateTaskReq>(*RandomListDataMigrateTaskReq(r));
    checkInterop<peer::ConvoyTaskInfo>(*RandomConvoyTaskInfo(r));
    checkInterop<peer::ListDataMigrateTaskResp>(*RandomListDataMigrateTaskResp(r));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace convoy::tests
