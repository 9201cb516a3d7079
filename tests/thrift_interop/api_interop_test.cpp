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

}  // namespace
}  // namespace convoy::tests
