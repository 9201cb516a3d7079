#include "lib/platform/http/header.h"

#include <gtest/gtest.h>

#include "lib/platform/http/dial.h"

namespace convoy::http {
namespace {

TEST(Header, CanonicalNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x-nox-meta-foo", "X-Nox-Meta-Foo"},
      {"CONTENT-TYPE", "Content-Type"},
      {"etag", "Etag"},
      {"x-nox-meta-a_b", "X-Nox-Meta-A_b"},
      {"x--y", "X--Y"},
      {"-x", "-X"},
      {"1st-thing", "1st-Thing"},
      {"", ""},
      {"has space", "has space"},     // not a token: unchanged
      {"x-nox-meta-中文", "x-nox-meta-中文"},  // bytes beyond ASCII: unchanged
      {"colon:name", "colon:name"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;

  Header h;
  h.Add("x-nox-meta-k", "1");
  h.Add("X-NOX-META-K", "2");
  h.Set("etag", "\"abc\"");
  EXPECT_EQ(h.Get("X-Nox-Meta-K"), "1");
  ASSERT_NE(h.Values("x-nox-meta-k"), nullptr);
  EXPECT_EQ(*h.Values("x-nox-meta-k"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(h.Get("ETag"), "\"abc\"");
  h.Del("ETAG");
  EXPECT_FALSE(h.Has("Etag"));
  EXPECT_EQ(h.Get("missing"), "");
}

TEST(Dial, SplitHostPort) {
  struct Case {
    std::string in, host, port, err;
  };
  const std::vector<Case> cases = {
      {"h:80", "h", "80", ""},
      {"[::1]:443", "::1", "443", ""},
      {":9000", "", "9000", ""},
      {"h", "", "", "address h: missing port in address"},
      {"a:b:c", "", "", "address a:b:c: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1", "", "", "address [::1: missing ']' in address"},
  };
  for (const auto& c : cases) {
    auto r = SplitHostPort(c.in);
    if (!c.err.empty()) {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().Text();
    EXPECT_EQ(r->first, c.host);
    EXPECT_EQ(r->second, c.port);
  }
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(JoinHostPort("h", "80"), "h:80");
}

}  // namespace
}  // namespace convoy::http
