#include "lib/env/svid.h"

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/env/memfd.h"

namespace env::trustline {
namespace {

std::string b64url(std::string_view in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(tbl[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(tbl[(acc << (6 - bits)) & 63]);
  return out;
}

std::string token(std::string_view header, std::string_view payload) {
  return b64url(header) + "." + b64url(payload) + "." + b64url("sig");
}
std::string svid(std::string_view payload) { return token(R"({"alg":"ES256","kid":"k1"})", payload); }

TEST(DecodeTest, LegacyTokenWithoutKeyIDKeepsItsRecordAsGiven) {
  // Registered claims in the payload do not make it a workload token.
  auto t = token(R"({"alg":"RS256"})",
                 R"({"version":3,"authority":"corp","primaryAuthType":"user","user":"ann","moniker":"m",)"
                 R"("expireTime":1700000000,"sub":"spiffe://x/id:y","exp":5,"extension":{"a":"b"}})");
  auto [li, err] = DecodeGDPRorJwtSVID(t);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(li->Version, 3);
  EXPECT_EQ(li->PrimaryAuthType, "user");
  EXPECT_EQ(li->User, "ann");
  EXPECT_EQ(li->MONIKER, "m");
  EXPECT_EQ(li->ExpireTime, 1700000000);
  EXPECT_EQ(li->Extension.at("a"), "b");
  // An empty key id is a legacy token too; a bad field still returns the record.
  auto [li2, err2] = DecodeGDPRorJwtSVID(token(R"({"alg":"RS256","kid":""})", R"({"moniker":"m","version":"x"})"));
  EXPECT_TRUE(err2);
  ASSERT_TRUE(li2);
  EXPECT_EQ(li2->MONIKER, "m");
}

TEST(DecodeTest, WorkloadTokenTable) {
  struct Case {
    std::string payload;
    std::string err;  // substring, "" for success
    std::string authType = {}, moniker = {}, user = {}, authority = {};
    int64_t expire = 0;
  };
  const Case cases[] = {
      {R"({"sub":"spiffe://corp.io/ID:svc.a/Ns:billing/r:cn/VDC:lf","exp":2000000000})", "", "moniker", "svc.a", "",
       "billing", 2000000000},
      {R"({"sub":"spiffe://corp.io/ns:USER/id:ann","exp":2000000000})", "", "user", "", "ann", "USER", 2000000000},
      {R"({"sub":"spiffe://corp.io/id:a/id:b/ns:x","exp":2000000000})", "", "moniker", "b", "", "x", 2000000000},
      // Expired tokens decode; the caller reads ExpireTime.
      {R"({"sub":"spiffe://corp.io/id:a","exp":100})", "", "moniker", "a", "", "", 100},
      {R"({"sub":"spiffe://corp.io/id:a","exp":1999999999.9})", "", "moniker", "a", "", "", 1999999999},
      {R"({"sub":"spiffe://corp.io/id:a","exp":2000000000,"aud":"trustline"})", "", "moniker", "a", "", "", 2000000000},
      {R"({"sub":"spiffe://corp.io/id:a","exp":2000000000,"aud":["a","b"]})", "", "moniker", "a", "", "", 2000000000},
      {R"({"sub":"spiffe://corp.io/id:a","exp":2000000000,"aud":7})", "fail to unmarshal audience"},
      {R"({"sub":"spiffe://corp.io/id:a","exp":2000000000,"aud":null})", "fail to unmarshal audience"},
      {R"({"sub":"spiffe://corp.io/id:a","exp":"2000000000"})", "exp"},
      {R"({"sub":"spiffe://corp.io/id:a"})", "the expiry is zero, we do not support zero expiry as token without expiration"},
      {R"({"sub":"svc.a","exp":2000000000})", "scheme is missing or invalid"},
      {R"({"sub":"spiffe://Corp.io/id:a","exp":2000000000})", "trust domain characters"},
      {R"({"sub":"spiffe://corp.io/id:a/","exp":2000000000})", "trailing slash"},
      {R"({"sub":"spiffe://corp.io//id:a","exp":2000000000})", "empty segments"},
      {R"({"sub":"spiffe://corp.io/../id:a","exp":2000000000})", "dot segments"},
      {R"({"sub":"spiffe:///id:a","exp":2000000000})", "trust domain is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto [li, err] = DecodeGDPRorJwtSVID(svid(c.payload));
    if (!c.err.empty()) {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Text().find(c.err), std::string::npos) << err.Text();
      EXPECT_FALSE(li);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(li->PrimaryAuthType, c.authType);
    EXPECT_EQ(li->MONIKER, c.moniker);
    EXPECT_EQ(li->User, c.user);
    EXPECT_EQ(li->Authority, c.authority);
    EXPECT_EQ(li->ExpireTime, c.expire);
    EXPECT_EQ(li->Version, 0);
  }
}

TEST(DecodeTest, PathFieldsAndMalformedTokens) {
  auto ti = decodeIdentityFromTokenString(svid(R"({"sub":"spiffe://corp.io/vdc:lf/R:cn/nokey/x:y/ns:b/iD:s","exp":9})"));
  ASSERT_TRUE(ti) << ti.error().Text();
  EXPECT_EQ(ti->ID, "s");
  EXPECT_EQ(ti->Namespace, "b");
  EXPECT_EQ(ti->Region, "cn");
  EXPECT_EQ(ti->VDC, "lf");
  EXPECT_TRUE(ti->IsValidated());

  for (std::string bad : {std::string(""), std::string("a.b"), std::string("a.b.c.d"), std::string("!!.e30.e30"),
                          b64url("{}") + "." + b64url("{}") + ".e30", b64url("[1]") + ".e30.e30"}) {
    auto [li, err] = DecodeGDPRorJwtSVID(bad);
    EXPECT_TRUE(err) << bad;
    EXPECT_FALSE(li);
  }
  TrustlineIdentity zero;
  EXPECT_EQ(zero.ValidateTrustline().Text(), "the SPIFFE ID is the zero value");
}

TEST(SyncInformationTest, SummariesOfBothKinds) {
  convoy::ManualClock clock;
  auto si = syncInformation(svid(R"({"sub":"spiffe://corp.io/ns:b/id:svc","exp":2000000000})"), "trustline_agent", clock);
  ASSERT_TRUE(si) << si.error().Text();
  auto j = si->ToJSON();
  EXPECT_EQ(j["tokenType"], "trustline");
  EXPECT_EQ(j["tokenSource"], "trustline_agent");
  EXPECT_EQ(j["keyID"], "k1");
  EXPECT_EQ(j["trustDomain"], "spiffe://corp.io");
  EXPECT_EQ(j["legacyIdentity"]["moniker"], "svc");
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"tokenType", "tokenSource", "lastSyncTime", "keyID", "trustDomain",
                                            "legacyIdentity"}));
  EXPECT_EQ(j["legacyIdentity"].dump(),
            R"({"version":0,"authority":"b","primaryAuthType":"moniker","moniker":"svc","user":"","expireTime":2000000000})");

  auto legacy = syncInformation(token(R"({"alg":"HS256"})", R"({"moniker":"m"})"), "sec_token_path", clock);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->TokenType, "gdpr");
  EXPECT_EQ(legacy->KeyID, "");
  EXPECT_EQ(legacy->TrustDomain, "");
  EXPECT_FALSE(syncInformation("garbage", "sec_token_string", clock));
}

int sealsOf(int fd) { return fcntl(fd, F_GET_SEALS); }

TEST(IdentityFileTest, SecondWriteReplacesTheFileAndSealsIt) {
  std::string name = "convoy_idfile_test_" + std::to_string(getpid());
  IdentityFile f(name);
  auto countOpen = [&] {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      auto target = std::filesystem::read_symlink(e.path(), ec);
      if (!ec && target.string().find("/memfd:" + name) == 0) ++n;
    }
    return n;
  };
  ASSERT_FALSE(f.writeContentToMemfd("first"));
  ASSERT_FALSE(f.writeContentToMemfd("second!"));
  EXPECT_EQ(countOpen(), 1);
  int fd = f.CurrentFd();
  EXPECT_EQ(sealsOf(fd), 15);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  char buf[32] = {};
  EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 7);
  EXPECT_STREQ(buf, "second!");
  EXPECT_LT(pwrite(fd, "x", 1, 0), 0);
  f.unMapMemfd();
  EXPECT_EQ(countOpen(), 0);
  EXPECT_EQ(f.CurrentFd(), -1);

  // Only some of the four seals: not immutable.
  auto m = CreateNameFlags("convoy_partial", kMfdCloexec | kMfdAllowSealing);
  ASSERT_TRUE(m);
  ASSERT_FALSE((*m)->SetSeals(8));
  EXPECT_FALSE((*m)->IsImmutable());
  ASSERT_FALSE((*m)->SetImmutable());
  EXPECT_TRUE((*m)->IsImmutable());
  EXPECT_FALSE((*m)->SetImmutable());  // sealing again: already immutable
}

}  // namespace
}  // namespace env::trustline
