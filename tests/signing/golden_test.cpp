// The C++ signers against independent implementations: the test store's own
// signing code for the store's v4 and v1 schemes, botocore for S3 SigV4.
// tests/signing/golden_vectors.py prints the cases with a frozen clock.
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/objstore/auth/s3_sign_v4.h"
#include "lib/objstore/auth/sign_v4.h"
#include "lib/objstore/auth/signer_v1.h"

namespace objstore::auth {
namespace {

using nlohmann::json;

json loadCases() {
  // The v1 credential date is the signer's local date: run the oracle eight
  // hours east of UTC and give the C++ signer the same zone.
  const std::string cmd = "TZ=UTC-8 /usr/bin/python3 " + std::string(CONVOY_SOURCE_DIR) +
                          "/tests/signing/golden_vectors.py";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return json();
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  return json::parse(out, nullptr, false);
}

Values queryOf(const json& c) {
  Values q;
  for (const auto& kv : c["query"]) q[kv[0].get<std::string>()].push_back(kv[1].get<std::string>());
  return q;
}

convoy::http::Header headersOf(const json& c) {
  convoy::http::Header h;
  for (const auto& kv : c["headers"]) h.Add(kv[0].get<std::string>(), kv[1].get<std::string>());
  return h;
}

convoy::TimePoint nowOf(const json& c) { return convoy::TimePoint{std::chrono::seconds(c["now"].get<int64_t>())}; }

json toJson(const convoy::http::Header& h) {
  json j = json::object();
  for (const auto& [k, v] : h) j[k] = v.front();
  return j;
}

json toJson(const Values& q) {
  json j = json::object();
  for (const auto& [k, v] : q) j[k] = v.front();
  return j;
}

// Header names compare in canonical form ("X-Amz-Content-SHA256" is one header).
json canonicalNames(const json& want) {
  json j = json::object();
  for (const auto& [k, v] : want.items()) j[convoy::http::CanonicalHeaderKey(k)] = v;
  return j;
}

json sign(const json& c) {
  const std::string scheme = c["scheme"];
  const Request req{c["method"], c["host"], c["path"], queryOf(c), headersOf(c)};
  const auto now = nowOf(c);
  if (scheme.starts_with("nox4")) {
    SignV4 s(std::make_shared<StaticCredentials>(Credential{c["ak"], c["sk"], c["token"]}), c["region"]);
    s.WithNow([now] { return now; });
    if (scheme == "nox4-header") return toJson(s.SignHeader(req));
    return toJson(s.SignQuery(req, std::chrono::seconds(c["ttl"].get<int64_t>())));
  }
  if (scheme.starts_with("nox1")) {
    v1::SignerV1 s(c["ak"], c["sk"], c["region"], "nox");
    s.Now = [now] { return now; };
    s.Zone = convoy::TimeZone::Fixed("", 8 * 3600);
    v1::SignParams p{req.Method, req.Host, req.Path, req.Query, req.Header,
                     std::chrono::seconds(c["ttl"].get<int64_t>()), c["signame"], c["copy"]};
    if (scheme == "nox1-header") {
      auto h = s.SignHeader(p);
      return h ? toJson(*h) : json(h.error().Text());
    }
    auto q = s.SignQuery(p);
    return q ? toJson(*q) : json(q.error().Text());
  }
  S3SignerV4 s(std::make_shared<StaticCredentials>(Credential{c["ak"], c["sk"], c["token"]}), c["region"]);
  s.WithNow([now] { return now; });
  if (scheme == "s3-header") return toJson(s.SignHeader(req, c["payload"].get<std::string>()));
  return toJson(s.Presign(req, std::chrono::seconds(c["ttl"].get<int64_t>())));
}

TEST(GoldenVectors, SignersMatchIndependentImplementations) {
  const json cases = loadCases();
  ASSERT_TRUE(cases.is_array() && !cases.empty()) << "golden_vectors.py gave no cases";
  for (const auto& c : cases) {
    const std::string scheme = c["scheme"];
    const json want = scheme.ends_with("header") ? canonicalNames(c["want"]) : c["want"];
    EXPECT_EQ(sign(c).dump(1), want.dump(1)) << c["name"];
  }
}

}  // namespace
}  // namespace objstore::auth
