// Our generated executor-protocol messages against Apache Thrift's C++ code
// generated from the same IDL, over random messages: both of our encodings
// decode through both of our readers into equal messages, the peer reads
// both encodings into equal values, the peer's writer produces exactly our
// plain writer's bytes, and we read the peer's bytes back.
#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "peer/MonitorService.h"
#include "peer/monitor_types.h"
#include "tests/thrift_interop/monitor_samples.h"
#include "tests/thrift_interop/peer_checks.h"

namespace convoy::tests {
namespace {

namespace bt = ::brisk::bthrift;
using Bytes = std::vector<uint8_t>;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

using peercheck::expectBothReadersGive;
using peercheck::fastBytes;
using peercheck::peerRead;
using peercheck::peerWrite;
using peercheck::plainBytes;

template <typename M, typename Peer>
void checkInterop(const M& m) {
  Bytes fast = fastBytes(m);
  Bytes plain = plainBytes(m);
  ASSERT_EQ(fast.size(), plain.size());
  // The descriptor-driven fast codec agrees with the compiled field lists.
  const auto& d = M::Descriptor();
  ASSERT_EQ(bt::StructLength(d, &m), m.BLength());
  Bytes erased(fast.size());
  ASSERT_EQ(size_t(bt::StructFastWrite(d, &m, erased.data(), nullptr)), erased.size());
  EXPECT_EQ(erased, fast);
  M viaDesc;
  convoy::Error derr;
  EXPECT_EQ(size_t(bt::StructFastRead(d, &viaDesc, fast, bt::kMaxReadDepth, derr)), fast.size());
  EXPECT_FALSE(derr);
  EXPECT_TRUE(viaDesc.DeepEqual(&m));
  expectBothReadersGive(fast, m, "fast encoding");
  expectBothReadersGive(plain, m, "plain encoding");

  Peer fromFast = peerRead<Peer>(fast);
  Peer fromPlain = peerRead<Peer>(plain);
  EXPECT_TRUE(fromFast == fromPlain);
  Bytes theirs = peerWrite(fromPlain);
  EXPECT_EQ(theirs, plain) << "the peer's writer and our plain writer differ";
  expectBothReadersGive(theirs, m, "peer encoding");
}

constexpr int kRounds = 150;

TEST(ThriftInterop, RandomMessagesAgreeWithThePeer) {
  Rng r(20240305);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    checkInterop<monitor::HijackReq, thriftpeer::HijackReq>(*RandomHijackReq(r));
    checkInterop<monitor::BucketInfo, thriftpeer::BucketInfo>(*RandomBucketInfo(r));
    checkInterop<monitor::ObjectInfo, thriftpeer::ObjectInfo>(*RandomObjectInfo(r));
    checkInterop<monitor::TransferProgress, thriftpeer::TransferProgress>(*RandomProgress(r));
    checkInterop<monitor::GetTransferContentReq, thriftpeer::GetTransferContentReq>(*RandomWorkRequest(r));
    checkInterop<monitor::GetTransferContentResp, thriftpeer::GetTransferContentResp>(*RandomReply(r));
    checkInterop<monitor::ObjectReport, thriftpeer::ObjectReport>(*RandomObjectReport(r));
    checkInterop<monitor::SubTaskInfo, thriftpeer::SubTaskInfo>(*RandomSubTaskInfo(r));
    checkInterop<monitor::ReportTransferTaskInfoReq, thriftpeer::ReportTransferTaskInfoReq>(*RandomReport(r));
    checkInterop<monitor::ReportTransferTaskInfoResp, thriftpeer::ReportTransferTaskInfoResp>(*RandomReportAnswer(r));
    checkInterop<monitor::ReportLaunchedInfoReq, thriftpeer::ReportLaunchedInfoReq>(*RandomLaunchReport(r));
    checkInterop<monitor::ReportLaunchedInfoResp, thriftpeer::ReportLaunchedInfoResp>(monitor::ReportLaunchedInfoResp());

    monitor::MonitorServiceGetTransferContentArgs args;
    args.SetReq(RandomWorkRequest(r));
    checkInterop<monitor::MonitorServiceGetTransferContentArgs, thriftpeer::MonitorService_GetTransferContent_args>(args);
    monitor::MonitorServiceGetTransferContentResult res;
    if (i % 2) res.SetSuccess(RandomReply(r));
    checkInterop<monitor::MonitorServiceGetTransferContentResult, thriftpeer::MonitorService_GetTransferContent_result>(res);
    monitor::MonitorServiceReportTransferTaskInfoArgs rargs;
    rargs.SetReq(RandomReport(r));
    checkInterop<monitor::MonitorServiceReportTransferTaskInfoArgs,
                 thriftpeer::MonitorService_ReportTransferTaskInfo_args>(rargs);
    monitor::MonitorServiceReportTransferTaskInfoResult rres;
    if (i % 2) rres.SetSuccess(RandomReportAnswer(r));
    checkInterop<monitor::MonitorServiceReportTransferTaskInfoResult,
                 thriftpeer::MonitorService_ReportTransferTaskInfo_result>(rres);
    monitor::MonitorServiceReportLaunchedInfoArgs largs;
    largs.SetReq(RandomLaunchReport(r));
    checkInterop<monitor::MonitorServiceReportLaunchedInfoArgs, thriftpeer::MonitorService_ReportLaunchedInfo_args>(largs);
    monitor::MonitorServiceReportLaunchedInfoResult lres;
    if (i % 2) lres.SetSuccess(monitor::NewReportLaunchedInfoResp());
    checkInterop<monitor::MonitorServiceReportLaunchedInfoResult, thriftpeer::MonitorService_ReportLaunchedInfo_result>(lres);
    if (HasFatalFailure()) return;
  }
}

TEST(ThriftInterop, BothSidesRefuseAMissingRequiredField) {
  // A new reply has no bucket descriptions: it encodes, but no reader accepts it.
  Bytes b = fastBytes(*monitor::NewGetTransferContentResp());
  EXPECT_THROW(peerRead<thriftpeer::GetTransferContentResp>(b), apache::thrift::protocol::TProtocolException);
  monitor::GetTransferContentResp ours;
  convoy::Error e = ours.FastRead(b).err;
  EXPECT_EQ(::brisk::perrors::TypeId(e), apache::thrift::protocol::TProtocolException::INVALID_DATA);
}

}  // namespace
}  // namespace convoy::tests
