// The test store checks signatures over the bytes as sent: header values
// with non-ASCII bytes or control bytes, and v4 stamps made in another zone.
#include <gtest/gtest.h>

#include "lib/objstore/auth/signer_v4.h"
#include "lib/platform/http/client.h"
#include "tests/signing/nox_store_server.h"

namespace objstore::auth::v1 {
namespace {

using namespace std::chrono_literals;
using convoy::tests::NoxStoreServer;

struct Sent {
  int status = 0;
  std::string body;
};

// Signs a PUT carrying `signedValue` in X-Nox-Meta-Who and sends it with
// `sentValue` in its place.
Sent put(NoxStoreServer& store, const SignerV4& signer, const std::string& signedValue, const std::string& sentValue) {
  SignParams p;
  p.Method = "PUT";
  p.Host = store.Host();
  p.Path = "/bkt/meta-object";
  p.TTL = 3600s;
  p.Header.Set("X-Nox-Meta-Who", signedValue);
  p.Header.Set("Content-Type", "text/plain");
  auto sig = signer.SignHeader(p);
  EXPECT_TRUE(sig);
  convoy::http::Request req;
  req.method = "PUT";
  req.url = store.Endpoint() + "/bkt/meta-object";
  req.header = p.Header;
  req.header.Set("X-Nox-Meta-Who", sentValue);
  for (const auto& [name, values] : *sig) req.header.Set(name, values.front());
  req.body = std::make_unique<convoy::http::StringReader>("x");
  req.contentLength = 1;
  convoy::http::Client c;
  auto resp = c.Do(convoy::Background(), std::move(req));
  EXPECT_TRUE(resp) << resp.error().Text();
  if (!resp) return {};
  return {(*resp)->StatusCode, *convoy::http::ReadAll(*(*resp)->Body)};
}

TEST(StoreSignatureBytes, AcceptsWhatWasSignedRefusesOneChangedByte) {
  NoxStoreServer::Options o;
  o.v4Keys = {{"AK", "SK", ""}};
  o.buckets = {{"bkt", ""}};
  o.maxSkewSeconds = 2 * 86400;  // the +08:00 stamp reads eight hours ahead
  auto store = NoxStoreServer::Start(o);
  ASSERT_TRUE(store) << store.error().Text();
  SignerV4 utc("AK", "SK", "cn-test-1");
  SignerV4 east("AK", "SK", "cn-test-1");
  east.WithZone(convoy::TimeZone::Fixed("", 8 * 3600));
  struct Case {
    const SignerV4* signer;
    std::string value, changed;
  } cases[] = {
      {&utc, "caf\xc3\xa9", "caf\xc3\xa8"},
      {&utc, "a\x1f" "b \x1c c", "a\x1f" "b \x1d c"},
      {&east, "plain", "plaim"},
  };
  for (const auto& c : cases) {
    Sent ok = put(**store, *c.signer, c.value, c.value);
    EXPECT_EQ(ok.status, 200) << c.value << ": " << ok.body;
    Sent bad = put(**store, *c.signer, c.value, c.changed);
    EXPECT_EQ(bad.status, 403) << c.value << ": " << bad.body;
    EXPECT_NE(bad.body.find("SignatureDoesNotMatch"), std::string::npos) << bad.body;
  }
}

}  // namespace
}  // namespace objstore::auth::v1
