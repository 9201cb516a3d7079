#include "lib/objstore/v2/builder.h"

#include <gtest/gtest.h>

#include "lib/objstore/v2/marshal.h"
#include "lib/objstore/v2/presign.h"

namespace nox {
namespace {

// Input records of the tests, with their field tables.
struct EmbeddedInput {
  std::string Condition;
};
struct SampleInput {
  EmbeddedInput Base;
  std::string IfMatch;
  std::string Disposition;
  int64_t Offset = 0;
  int64_t MaxKeys = 0;
  bool Fetch = false;
  enums::StorageClassType StorageClass;
  convoy::TimePoint Since;
  std::map<std::string, std::string> Meta;
  std::string NotSent;
};

}  // namespace

template <>
struct ParamTable<EmbeddedInput> {
  static std::span<const ParamField> Fields() {
    static const ParamField f[] = {HeaderField<&EmbeddedInput::Condition>("X-Nox-Condition")};
    return f;
  }
};
template <>
struct ParamTable<SampleInput> {
  static std::span<const ParamField> Fields() {
    static const ParamField f[] = {
        EmbeddedField<&SampleInput::Base>(),
        HeaderField<&SampleInput::IfMatch>("If-Match"),
        HeaderField<&SampleInput::Disposition>("Content-Disposition", true),
        QueryField<&SampleInput::Offset>("offset", "0"),
        QueryField<&SampleInput::MaxKeys>("max-keys"),
        QueryField<&SampleInput::Fetch>("fetch"),
        HeaderField<&SampleInput::StorageClass>("X-Nox-Storage-Class"),
        HeaderField<&SampleInput::Since>("If-Modified-Since"),
        MetaField<&SampleInput::Meta>(),
    };
    return f;
  }
};

namespace {

std::unique_ptr<Client> client(const std::string& endpoint, bool creds = true) {
  std::vector<ClientOption> opts = {WithRegion("cn-test-1")};
  if (creds) opts.push_back(WithCredentials(NewStaticCredentials("AK", "SK")));
  auto c = NewClient(endpoint, opts);
  EXPECT_TRUE(c);
  return std::move(*c);
}

TEST(Builder, HostAndPathInBothStyles) {
  auto vhost = client("https://nox.example.com");
  auto path = client("http://127.0.0.1:9000");
  struct Case {
    Client* c;
    std::string bucket, key, host, path, url;
  } cases[] = {
      {vhost.get(), "b", "dir/a b?.txt", "b.nox.example.com", "/dir/a b?.txt",
       "https://b.nox.example.com/dir/a%20b%3F.txt"},
      {path.get(), "b", "dir/a b?.txt", "127.0.0.1:9000", "/b/dir/a b?.txt", "http://127.0.0.1:9000/b/dir/a%20b%3F.txt"},
      {vhost.get(), "b", "", "b.nox.example.com", "/", "https://b.nox.example.com/"},
      {path.get(), "b", "", "127.0.0.1:9000", "/b", "http://127.0.0.1:9000/b"},
      {vhost.get(), "", "", "nox.example.com", "/", "https://nox.example.com/"},
      {path.get(), "", "", "127.0.0.1:9000", "/", "http://127.0.0.1:9000/"},
      {vhost.get(), "b", "k$&+,:;=@~%#\xe5\x90\x8d", "b.nox.example.com", "/k$&+,:;=@~%#\xe5\x90\x8d",
       "https://b.nox.example.com/k$&+,:;=@~%25%23%E5%90%8D"},
  };
  for (const auto& c : cases) {
    requestBuilder rb(*c.c, c.bucket, c.key);
    auto [host, p] = rb.hostPath();
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(p, c.path);
    EXPECT_EQ(rb.build("GET", nullptr).URL(), c.url);
  }
}

TEST(Builder, QueryAndHeaders) {
  auto c = client("https://nox.example.com");
  requestBuilder rb(*c, "b", "k.json", {WithHeader("X-Empty", ""), WithMeta("Raw", "v")});
  rb.WithQuery("acl", "").WithQuery("z", "2").WithQuery("a b", "x y").WithQuery("z", "1").WithHeader("X-Skip", "");
  Request req = rb.build("GET", nullptr);
  EXPECT_EQ(req.URL(), "https://b.nox.example.com/k.json?a+b=x+y&acl=&z=2&z=1");
  EXPECT_TRUE(req.Header.Has("X-Empty"));
  EXPECT_FALSE(req.Header.Has("X-Skip"));
  EXPECT_EQ(req.Header.Get("X-Nox-Meta-Raw"), "v");
  EXPECT_EQ(req.Header.Get("Content-Type"), "application/json");
  EXPECT_EQ(req.Header.Get("User-Agent"), c->userAgent());
  // A bucket-level request has no content type.
  EXPECT_FALSE(requestBuilder(*c, "b", "").build("GET", nullptr).Header.Has("Content-Type"));
  // An option replaces the recognised type.
  EXPECT_EQ(requestBuilder(*c, "b", "a.txt", {WithContentType("x/y")}).build("GET", nullptr).Header.Get("Content-Type"),
            "x/y");
  auto ranged = requestBuilder(*c, "b", "a", {WithRange(7, 7)});
  EXPECT_EQ(ranged.build("GET", nullptr).Header.Get("Range"), "bytes=7-7");
}

TEST(Builder, WithParamsWalksTheTable) {
  auto c = client("https://nox.example.com");
  SampleInput in;
  in.Base.Condition = "c";
  in.Disposition = "attachment; filename=\xe5\x90\x8d.txt";
  in.StorageClass = enums::StorageClassIA;
  in.Since = convoy::TimePoint{std::chrono::seconds(1700000000)};
  in.Meta = {{"\xe5\x90\x8d\xe5\xad\x97", "\xe5\x80\xbc"}, {"plain key", "v"}, {"empty", ""}};
  in.NotSent = "x";
  requestBuilder rb(*c, "b", "k");
  rb.WithParams(in);
  Request req = rb.build("PUT", nullptr);
  EXPECT_EQ(req.Header.Get("X-Nox-Condition"), "c");
  EXPECT_FALSE(req.Header.Has("If-Match"));
  EXPECT_EQ(req.Header.Get("Content-Disposition"), "attachment; filename=%E5%90%8D.txt");
  EXPECT_EQ(req.Header.Get("X-Nox-Storage-Class"), "IA");
  EXPECT_EQ(req.Header.Get("If-Modified-Since"), "Tue, 14 Nov 2023 22:13:20 GMT");
  // Zero integers: only the field with a default is sent; a false bool is sent.
  EXPECT_EQ(req.URL(), "https://b.nox.example.com/k?fetch=false&offset=0");
  // The canonical header form lower-cases the hex letters of encoded names.
  EXPECT_EQ(req.Header.Get("X-Nox-Meta-%e5%90%8d%e5%ad%97"), "%E5%80%BC");
  const auto* names = &req.Header;
  EXPECT_TRUE(names->Has("X-Nox-Meta-Plain key") || names->Has("X-Nox-Meta-plain key"));
  EXPECT_TRUE(req.Header.Has("X-Nox-Meta-Empty"));
  EXPECT_EQ(req.Header.Get("X-Nox-Meta-Empty"), "");
}

TEST(Builder, DeclaredLength) {
  auto c = client("https://nox.example.com");
  auto body = std::make_shared<BytesReader>("0123456789");
  char buf[4];
  ASSERT_TRUE(body->Read(buf));
  EXPECT_EQ(requestBuilder(*c, "b", "k").build("PUT", body).ContentLength, 6);
  requestBuilder given(*c, "b", "k");
  given.WithContentLength(3);
  EXPECT_EQ(given.build("PUT", body).ContentLength, 3);
  EXPECT_FALSE(given.build("GET", nullptr).ContentLength);
  // A stream of another kind has no declared length.
  struct Opaque : ReadCloser {
    convoy::Result<size_t> Read(std::span<char>) override { return size_t{0}; }
  };
  EXPECT_FALSE(requestBuilder(*c, "b", "k").build("PUT", std::make_shared<Opaque>()).ContentLength);
  auto limited = std::make_shared<LimitedReader>(std::make_shared<Opaque>(), 42);
  EXPECT_EQ(requestBuilder(*c, "b", "k").build("PUT", limited).ContentLength, 42);
}

TEST(Builder, CopySourceWithVersion) {
  auto c = client("https://nox.example.com");
  requestBuilder rb(*c, "dst", "d.txt");
  rb.WithQuery("versionId", "V1").WithCopySource("src", "a b/c+d.txt");
  Request req = rb.Build("PUT", nullptr);
  EXPECT_EQ(req.Header.Get("X-Nox-Copy-Source"), "/src/a+b%2Fc%2Bd.txt?versionId=V1");
  EXPECT_FALSE(req.Query.contains("versionId"));
  EXPECT_TRUE(req.Header.Get("Authorization").starts_with("NOX4-HMAC-SHA256 Credential=AK/"));
  requestBuilder plain(*c, "dst", "d.txt");
  plain.WithCopySource("src", "k");
  EXPECT_EQ(plain.Build("PUT", nullptr).Header.Get("X-Nox-Copy-Source"), "/src/k");
}

TEST(Builder, PreSignWithoutCredentials) {
  auto c = client("https://nox.example.com", false);
  auto url = PreSignedURL(*c, "GET", "b", "k", std::chrono::seconds(60));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().Text(), "nox: credentials is not set when the nox.Client was created");
  // Without a signer a request goes out unsigned.
  EXPECT_FALSE(requestBuilder(*c, "b", "k").Build("GET", nullptr).Header.Has("Authorization"));
}

struct Doc {
  std::string Name;
  uint64_t Crc = 0;
  int64_t Size = 0;
};
void to_json(nlohmann::json& j, const Doc& d) { j = nlohmann::json{{"Name", d.Name}, {"Size", d.Size}}; }
Error decodeJSON(const nlohmann::json& j, Doc& d) {
  CONVOY_TRY(jsonText(j, "Name", d.Name));
  CONVOY_TRY(jsonUint(j, "HashCrc64ecma", d.Crc));
  return jsonInt(j, "Size", d.Size);
}

TEST(Marshal, InputEscapesAndDigests) {
  auto m = marshalInput("Doc", Doc{"<a&b>", 0, 5});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->body, R"({"Name":"\u003ca\u0026b\u003e","Size":5})");
  EXPECT_EQ(m->contentMD5, base64MD5(m->body));
  EXPECT_EQ(base64MD5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(Marshal, OutputBodies) {
  struct Case {
    std::string body;
    std::string err;  // "" for success; "*" for any decoder text
  } cases[] = {
      {R"({"name":"n","HASHCRC64ECMA":18446744073709551615,"Name":"exact"})", ""},
      {" \n\t ", "server returns empty result"},
      {"not json", "*"},
      {R"({"Size":"12"})", "*"},
  };
  for (const auto& c : cases) {
    Doc d;
    BytesReader body(c.body);
    Error err = marshalOutput("req-1", body, d);
    if (c.err.empty()) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(d.Name, "exact");
      EXPECT_EQ(d.Crc, 18446744073709551615ull);
      continue;
    }
    ASSERT_TRUE(err) << c.body;
    const NoxServerError* se = AsServerError(err);
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->Info.RequestID, "req-1");
    EXPECT_EQ(se->Info.StatusCode, 0);
    if (c.err != "*") {
      EXPECT_EQ(err.Text(), c.err);
    }
  }
}

TEST(Escaping, QueryUnescapeAndChinese) {
  EXPECT_EQ(queryUnescape("attachment%3B%20filename%3Da.txt"), "attachment; filename=a.txt");
  EXPECT_EQ(queryUnescape("a+b"), "a b");
  EXPECT_FALSE(queryUnescape("100%"));
  EXPECT_FALSE(queryUnescape("%zz"));
  EXPECT_EQ(urlEncodeChinese("a\xe5\x90\x8d b\xe3\x81\x82"), "a%E5%90%8D b\xe3\x81\x82");
}

}  // namespace
}  // namespace nox
