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

namespace convoy::tests {
namespace {

namespace bt = ::brisk::bthrift;
using Bytes = std::vector<uint8_t>;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

template <typename M>
Bytes fastBytes(const M& m) {
  Bytes b(size_t(m.BLength()));
  EXPECT_EQ(size_t(m.FastWriteNocopy(b)), b.size()) << "BLength differs from the bytes written";
  return b;
}

template <typename M>
Bytes plainBytes(const M& m) {
  bt::MemoryProtocol p;
  EXPECT_FALSE(m.Write(p));
  return p.Bytes();
}

template <typename Peer>
Peer peerRead(const Bytes& b) {
  Bytes copy = b;
  auto buf = std::make_shared<TMemoryBuffer>(copy.data(), uint32_t(copy.size()));
  TBinaryProtocol proto(buf);
  Peer x;
  x.read(&proto);
  EXPECT_EQ(buf->available_read(), 0u);
  return x;
}

template <typename Peer>
Bytes peerWrite(const Peer& x) {
  auto buf = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol proto(buf);
  x.write(&proto);
  std::string s = buf->getBufferAsString();
  return Bytes(s.begin(), s.end());
}

template <typename M>
void expectBothReadersGive(const Bytes& in, const M& want, const char* what) {
  M f;
  auto s = f.FastRead(in);
  ASSERT_FALSE(s.err) << what << ": " << s.err.Text();
  EXPECT_EQ(size_t(s.n), in.size()) << what;
  EXPECT_TRUE(f.DeepEqual(&want)) << what << "\n got " << f.String() << "\nwant " << want.String();
  M p;
  bt::MemoryProtocol proto(in);
  convoy::Error e = p.Read(proto);
  ASSERT_FALSE(e) << what << ": " << e.Text();
  EXPECT_TRUE(p.DeepEqual(&want)) << what;
}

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
