#include "lib/qgate/conn/status.h"

#include <gtest/gtest.h>

#include "lib/platform/context.h"
#include "lib/qgate/conn/conn.h"

namespace qgate::conn {
namespace {

TEST(Status, TextsAndCodes) {
  EXPECT_EQ(CodeName(kDeadlineExceeded), "DeadlineExceeded");
  EXPECT_EQ(CodeName(kUnavailable), "Unavailable");
  EXPECT_EQ(CodeName(kUnauthenticated), "Unauthenticated");
  EXPECT_EQ(CodeName(17), "Code(17)");
  convoy::Error e = StatusError(kNotFound, "quota not found");
  EXPECT_EQ(e.Text(), "rpc error: code = NotFound desc = quota not found");
  EXPECT_EQ(CodeOf(e), kNotFound);
  EXPECT_EQ(MessageOf(e), "quota not found");
  EXPECT_EQ(CodeOf(convoy::Error::New("plain")), kUnknown);
  EXPECT_EQ(CodeOf(convoy::Error()), kOK);
  convoy::Error c = StatusError(kCanceled, "context canceled", convoy::ErrCanceled);
  EXPECT_TRUE(convoy::Is(c, convoy::ErrCanceled));
}

TEST(Status, PeerAddresses) {
  EXPECT_EQ(PeerAddress("ipv4:127.0.0.1:9000"), "127.0.0.1:9000");
  EXPECT_EQ(PeerAddress("ipv6:%5B::1%5D:9000"), "[::1]:9000");
  EXPECT_EQ(PeerAddress("ipv6:[::1]:9000"), "[::1]:9000");
  EXPECT_EQ(PeerAddress(""), "");
}

}  // namespace
}  // namespace qgate::conn
