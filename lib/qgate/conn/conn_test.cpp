#include "lib/qgate/conn/conn.h"

#include <gtest/gtest.h>

#include "lib/qgate/auth/creds.h"

namespace qgate::conn {
namespace {

TEST(Creds, OnePairAlsoForAnEmptyToken) {
  auth::Creds c("");
  auto md = c.GetRequestMetadata(convoy::Background(), {"10.0.0.1:9000"});
  ASSERT_EQ(md.size(), 1u);
  EXPECT_EQ(md.at("auth-token"), "");
  EXPECT_FALSE(c.RequireTransportSecurity());
  EXPECT_EQ(auth::Creds("t").GetRequestMetadata(convoy::Background(), {}).at("auth-token"), "t");
}

// Credentials that may only travel over a secured transport are refused on
// the plain-text channel before anything is dialled.
TEST(Dial, RefusesCredentialsThatNeedTransportSecurity) {
  struct Secure final : auth::PerRPCCredentials {
    std::map<std::string, std::string> GetRequestMetadata(const convoy::Context&,
                                                          const std::vector<std::string>&) const override {
      return {};
    }
    bool RequireTransportSecurity() const override { return true; }
  };
  DialOptions o;
  o.creds = std::make_shared<Secure>();
  auto cc = ClientConn::Dial(convoy::Background(), "127.0.0.1:1", o);
  ASSERT_FALSE(cc.has_value());
  EXPECT_EQ(cc.error().Text(), "grpc: the credentials require transport level security");
}

TEST(Dial, EndedContextStopsTheDial) {
  auto [ctx, cancel] = convoy::WithCancel(convoy::Background());
  cancel();
  auto cc = ClientConn::Dial(ctx, "127.0.0.1:1");
  ASSERT_FALSE(cc.has_value());
  EXPECT_EQ(cc.error(), convoy::ErrCanceled);
}

}  // namespace
}  // namespace qgate::conn
