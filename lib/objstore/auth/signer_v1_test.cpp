#include "lib/objstore/auth/signer_v1.h"

#include <gtest/gtest.h>

#include "lib/objstore/auth/digest.h"

namespace objstore::auth::v1 {
namespace {

using namespace std::chrono_literals;

const convoy::TimePoint kNow{std::chrono::seconds(1706745599)};  // 2024-01-31T23:59:59Z

SignerV1 makeSigner(std::string ak = "bkt") {
  SignerV1 s(std::move(ak), "bucket-key", "R", "nox");
  s.Now = [] { return kNow; };
  s.Zone = convoy::TimeZone::UTC();
  return s;
}

SignParams params() {
  SignParams p;
  p.Method = "GET";
  p.Path = "/bkt/a b";
  p.TTL = 3600s;
  p.Name = "sig-1";
  p.Query["timeout"] = {"10s"};
  return p;
}

TEST(SignerV1, CanonicalRequestLines) {
  const auto s = makeSigner();
  SignParams p = params();
  // Nothing but "timeout" in the query and no signed header: four lines.
  auto r = s.SignDetailed(p, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->canonicalRequest, "GET\n/bkt/a b\nsig-1\n1706749199");
  EXPECT_EQ(r->expiry, 1706749199);

  // A Range with two values contributes its first, untrimmed; query b and a
  // give one line, a first; an empty value gives "name=".
  p.Header.Add("Range", " bytes=0-9 ");
  p.Header.Add("Range", "bytes=10-19");
  p.Header.Add("X-Nox-Copy-Source", "/src/k");
  p.Header.Add("Content-Type", "text/plain");
  p.Query["b"] = {"2"};
  p.Query["a"] = {"1", "9"};
  p.Query["e"] = {""};
  p.Query["TIMEOUT"] = {"5s"};
  r = s.SignDetailed(p, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->canonicalRequest,
            "GET\n/bkt/a b\nTIMEOUT=5s&a=1&b=2&e=\nrange: bytes=0-9 \nx-nox-copy-source:/src/k\nsig-1\n1706749199");
}

TEST(SignerV1, HeaderValueAndCredentialText) {
  auto h = makeSigner().SignHeader(params());
  ASSERT_TRUE(h.has_value());
  const std::string v = h->Get("X-Nox-Signature");
  const std::string sig = SignerV1::Signature("bucket-key", "GET\n/bkt/a b\nsig-1\n1706749199");
  EXPECT_EQ(v, "NOX-HMAC-SHA256 expiration=1706749199,signame=sig-1,signature=" + sig +
                   ",credentials=bkt/20240131/R/nox/sig_request");
  // No access key: no credentials, the value ends with the signature.
  auto anon = makeSigner("").SignHeader(params());
  EXPECT_TRUE(anon->Get("X-Nox-Signature").ends_with(",signature=" + sig));
}

TEST(SignerV1, SignatureIsThirtyURLSafeCharacters) {
  for (int i = 0; i < 50; ++i) {
    const std::string sig = SignerV1::Signature("k" + std::to_string(i), "text" + std::to_string(i * 7919));
    ASSERT_EQ(sig.size(), 30u);
    EXPECT_EQ(sig.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(sig, Base64URLUnpadded(hmacSHA256("k" + std::to_string(i), "text" + std::to_string(i * 7919))).substr(0, 30));
  }
}

TEST(SignerV1, NameCheck) {
  for (const std::string bad : {"a.b", "a b", "\xC3\xA9t\xC3\xA9", "x/y"}) {
    SignParams p = params();
    p.Name = bad;
    EXPECT_TRUE(convoy::Is(makeSigner().SignHeader(p).error(), ErrInvalidArgs)) << bad;
    EXPECT_EQ(makeSigner().SignQuery(p).error().Text(), "invalid args");
  }
  SignParams p = params();
  p.Name = "";
  auto r = makeSigner().SignDetailed(p, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->canonicalRequest, "GET\n/bkt/a b\n\n1706749199");
}

TEST(SignerV1, CopySigningIgnoresHeadersAndQuery) {
  SignParams a = params();
  a.IsCopy = true;
  SignParams b = a;
  b.Header.Set("Range", "bytes=0-1");
  b.Query["x"] = {"y"};
  auto ha = makeSigner().SignHeader(a);
  auto hb = makeSigner().SignHeader(b);
  ASSERT_TRUE(ha.has_value() && hb.has_value());
  EXPECT_FALSE(ha->Has("X-Nox-Signature"));
  EXPECT_EQ(ha->Get("X-Nox-Copy-Signature"), hb->Get("X-Nox-Copy-Signature"));
}

TEST(SignerV1, QueryForm) {
  SignParams p = params();
  p.Header.Set("Range", "bytes=0-1");  // never signed in the query form
  auto q = makeSigner().SignQuery(p);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ((*q)["nox-algorithm"][0], "NOX-HMAC-SHA256");
  EXPECT_EQ((*q)["nox-expiration"][0], "1706749199");
  EXPECT_EQ((*q)["nox-signame"][0], "sig-1");
  EXPECT_EQ((*q)["nox-credentials"][0], "bkt/20240131/R/nox/sig_request");
  EXPECT_EQ((*q)["nox-signature"][0], SignerV1::Signature("bucket-key", "GET\n/bkt/a b\nsig-1\n1706749199"));
  EXPECT_EQ(makeSigner("").SignQuery(p)->size(), 4u);
}

TEST(SignerV1, CredentialDateFollowsTheLocalClock) {
  // 16:30 UTC on 31 January is already 1 February in a zone eight hours east.
  SignerV1 s = makeSigner();
  s.Now = [] { return convoy::TimePoint{std::chrono::seconds(1706718600)}; };
  s.Zone = convoy::TimeZone::Fixed("CST", 8 * 3600);
  auto h = s.SignHeader(params());
  EXPECT_TRUE(h->Get("X-Nox-Signature").ends_with(",credentials=bkt/20240201/R/nox/sig_request"));
  s.Zone = convoy::TimeZone::UTC();
  EXPECT_TRUE(s.SignHeader(params())->Get("X-Nox-Signature").ends_with(",credentials=bkt/20240131/R/nox/sig_request"));
}

TEST(PlainAndPublicSigners, Forms) {
  PlainSigner plain("ak", "sk");
  SignParams p = params();
  EXPECT_EQ(plain.SignHeader(p)->Get("X-Nox-Access"), "sk");
  p.IsCopy = true;
  auto copy = plain.SignHeader(p);
  EXPECT_EQ(copy->Get("X-Nox-Copy-Access"), "sk");
  EXPECT_FALSE(copy->Has("X-Nox-Access"));
  EXPECT_EQ(plain.SignQuery(p).error().Text(), "'PlainSigner not supports SignQuery");
  PublicSigner pub;
  EXPECT_TRUE(pub.SignHeader(p)->empty());
  EXPECT_TRUE(pub.SignQuery(p)->empty());
}

}  // namespace
}  // namespace objstore::auth::v1
