// Made-up lengths on a live connection: the default codec refuses them on
// the length alone, at once (never waiting for bytes that will not come,
// which would end in the read time-out instead) and without reserving what
// they announce.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/rpc/pkg/remote/codec/codec_test_util.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/tidewheel/connection.h"
#include "lib/tidewheel/dialer.h"
#include "lib/tidewheel/errors.h"
#include "lib/tidewheel/listener.h"
#include "tests/thrift_interop/monitor_samples.h"

namespace convoy::tests {
namespace {

using namespace std::chrono_literals;
namespace remote = ::brisk::remote;
namespace codec = ::brisk::codec;
using codec::testutil::Bytes;
using codec::testutil::hex;

long maxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(CodecHostileInput, MadeUpLengthsFailAtOnceOnALiveConnection) {
  remote::PutPayloadCode(brisk::serviceinfo::PayloadCodec::Thrift, codec::thrift::NewThriftCodec());
  auto ln = tidewheel::Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(ln) << ln.error().Text();
  std::string addr = (*ln)->Addr().String();
  auto svc = MonitorServiceForTests();
  auto defaultCodec = codec::NewDefaultCodec();

  const struct {
    const char* name;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"frame of 2^31 bytes", hex("80000000 80010001"),
       "invalid data: payload size(2147483648) larger than the limit(67108864)"},
      {"PlvHeader total below its header", hex("0000000C 10000000 00000001 0001 00000000"),
       "invalid data: PlvHeader total length(12) below its header length(14)"},
      {"bare call with a 2^31-1 method name", hex("80010001 7FFFFFFF 4142"),
       "[ReadString] the string size greater than buf length"},
      {"bare call with a 2^31-1 string in its body",
       codec::testutil::cat(hex("80010001 00000012"), Bytes{'G', 'e', 't', 'T', 'r', 'a', 'n', 's', 'f', 'e', 'r', 'C',
                                                           'o', 'n', 't', 'e', 'n', 't'}),
       ""},
  };
  long before = maxRssKiB();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = tidewheel::NewDialer()->DialConnection("tcp", addr, 2s);
    ASSERT_TRUE(conn) << conn.error().Text();
    int peer = ::accept4((*ln)->Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    (*conn)->SetReadTimeout(60s);  // a decoder that waited would fail with this instead
    Bytes b = c.bytes;
    if (c.text.empty()) b = codec::testutil::cat(b, hex("00000007 0C0001 0B0001 7FFFFFFF 41"));
    ASSERT_EQ(::write(peer, b.data(), b.size()), ssize_t(b.size()));

    auto msg = remote::NewMessageWithNewer(svc, codec::testutil::serverInfo(), remote::MessageType::Call,
                                           remote::RPCRole::Server);
    msg->SetPayloadCodec(nullptr);
    remote::ByteBuffer* in = remote::NewReaderByteBuffer(conn->get());
    convoy::Error err = defaultCodec->Decode(convoy::Background(), *msg, *in);
    in->Release({});
    ASSERT_TRUE(err);
    EXPECT_FALSE(convoy::Is(err, tidewheel::ErrReadTimeout())) << err.Text();
    std::string want = c.text.empty() ? "[ReadString] the string size greater than buf length" : c.text;
    EXPECT_NE(err.Text().find(want), std::string::npos) << err.Text();
    EXPECT_EQ(brisk::perrors::TypeId(err), brisk::perrors::InvalidData) << err.Text();
    msg->Recycle();
    ::close(peer);
    (*conn)->Close();
  }
  // Nothing near the announced sizes was reserved.
  EXPECT_LT(maxRssKiB() - before, 64 * 1024);
}

}  // namespace
}  // namespace convoy::tests
