// The framework's generated records against Apache Thrift's C++ code
// generated from the same IDL, over random records: our two encodings read
// back equal through our two readers, the peer reads both into equal values
// and writes exactly our plain writer's bytes, and we read the peer's bytes.
// Duplicate map keys and unknown fields of every type are read alike.
#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "peer_fw/framework_types.h"
#include "tests/thrift_interop/framework_samples.h"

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

// One unknown field of every wire type, with ids no framework record uses.
Bytes unknownFields() {
  const char* hexes =
      "0200C8 01"                       // bool
      "0300C9 7F"                       // byte
      "0600CA 1234"                     // i16
      "0800CB 00000005"                 // i32
      "0A00CC 0000000000000006"         // i64
      "0400CD 3FF0000000000000"         // double
      "0B00CE 00000002 6869"            // string
      "0C00CF 080001 00000001 00"       // struct
      "0D00D0 0B08 00000001 00000001 6B 00000002"  // map
      "0E00D1 08 00000002 00000001 00000002"       // set
      "0F00D2 0F 00000001 0B 00000001 00000001 7A";  // list of lists
  Bytes out;
  int hi = -1;
  for (const char* p = hexes; *p; ++p) {
    char c = *p;
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) hi = v;
    else {
      out.push_back(uint8_t(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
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
  expectBothReadersGive(fast, m, "fast encoding");
  expectBothReadersGive(plain, m, "plain encoding");

  Peer fromFast = peerRead<Peer>(fast);
  Peer fromPlain = peerRead<Peer>(plain);
  EXPECT_TRUE(fromFast == fromPlain);
  Bytes theirs = peerWrite(fromPlain);
  EXPECT_EQ(theirs, plain) << "the peer's writer and our plain writer differ";
  expectBothReadersGive(theirs, m, "peer encoding");

  // Unknown fields of every type before the stop byte: skipped by everyone.
  Bytes extended(fast.begin(), fast.end() - 1);
  Bytes unknown = unknownFields();
  extended.insert(extended.end(), unknown.begin(), unknown.end());
  extended.push_back(0);
  expectBothReadersGive(extended, m, "with unknown fields");
  EXPECT_TRUE(peerRead<Peer>(extended) == fromPlain);
}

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
