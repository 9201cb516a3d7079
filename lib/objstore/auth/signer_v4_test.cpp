#include "lib/objstore/auth/signer_v4.h"

#include <gtest/gtest.h>

namespace objstore::auth::v1 {
namespace {

using namespace std::chrono_literals;

// 2024-01-31T16:10:00Z, which reads 2024-02-01T00:10:00 at +08:00.
const convoy::TimePoint kNow{std::chrono::seconds(1706717400)};

SignParams params() {
  SignParams p;
  p.Method = "GET";
  p.Host = "127.0.0.1:8080";
  p.Path = "/bkt/k";
  p.TTL = 3600s;
  p.Query["timeout"] = {"10s"};
  return p;
}

TEST(SignerV4Stamp, TheReadingsOwnFieldsFollowedByZ) {
  struct Case {
    std::optional<convoy::TimeZone> zone;
    std::string stamp;
  } cases[] = {{std::nullopt, "20240131T161000Z"},
               {convoy::TimeZone::UTC(), "20240131T161000Z"},
               {convoy::TimeZone::Fixed("", 8 * 3600), "20240201T001000Z"},
               {convoy::TimeZone::Fixed("", -5 * 3600), "20240131T111000Z"}};
  for (const auto& c : cases) {
    SignerV4 s("AK", "SK", "R");
    s.WithNow([] { return kNow; });
    if (c.zone) s.WithZone(*c.zone);
    auto h = s.SignHeader(params());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Get("X-Nox-Date"), c.stamp);
    EXPECT_EQ(h->Get("Date"), c.stamp);
    EXPECT_NE(h->Get("Authorization").find("Credential=AK/" + c.stamp.substr(0, 8) + "/R/nox/request,"),
              std::string::npos);
    auto q = s.SignQuery(params());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->at("X-Nox-Date"), std::vector<std::string>{c.stamp});
  }
}

TEST(SignerV4Query, ARequestParameterInAnotherCaseIsSigned) {
  SignV4 core(std::make_shared<StaticCredentials>(Credential{"AK", "SK", ""}), "R");
  core.WithNow([] { return kNow; });
  Values query{{"x-nox-date", {"mine"}}, {"X-Nox-Expires", {"999"}}, {"timeout", {"10s"}}};
  Values out;
  SignResult r = core.SignQueryFor("GET", "h:1", "/bkt/k", query, {}, 60s, &out);
  // The lower-case one is the request's own and is signed; the exact builder
  // name is replaced by the builder's value.
  EXPECT_NE(r.canonicalRequest.find("x-nox-date=mine"), std::string::npos) << r.canonicalRequest;
  EXPECT_EQ(r.canonicalRequest.find("X-Nox-Expires=999"), std::string::npos) << r.canonicalRequest;
  EXPECT_NE(r.canonicalRequest.find("X-Nox-Expires=60"), std::string::npos) << r.canonicalRequest;
  EXPECT_EQ(out.count("x-nox-date"), 0u);
  EXPECT_EQ(out.size(), 6u);
}

}  // namespace
}  // namespace objstore::auth::v1
