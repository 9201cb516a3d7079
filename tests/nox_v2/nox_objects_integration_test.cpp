// Object reads and writes of the Nox client v2 against the Nox test store:
// ranges, CRC-64 checks end to end, metadata, downloads to files, appends,
// deletes, and the store's fault arms on the verification paths.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <lzma.h>

#include "lib/objstore/v2/fetch.h"
#include "lib/objstore/v2/objects.h"
#include "tests/harness/nginx.h"
#include "tests/harness/process.h"
#include "tests/signing/nox_store_server.h"

namespace nox {
namespace {

using namespace std::chrono_literals;
using convoy::tests::NoxStoreServer;
namespace harness = convoy::tests::harness;

std::pair<std::string, Error> readAll(ReadCloser& r) {
  std::string out;
  char buf[8192];
  while (true) {
    auto n = r.Read(buf);
    if (!n) return {out, n.error()};
    if (*n == 0) return {out, {}};
    out.append(buf, *n);
  }
}

uint64_t lzmaCrc(std::string_view d) { return lzma_crc64(reinterpret_cast<const uint8_t*>(d.data()), d.size(), 0); }

// Not seekable, length unknown.
struct Pipe : ReadCloser {
  explicit Pipe(std::string d) : inner(std::move(d)) {}
  convoy::Result<size_t> Read(std::span<char> b) override { return inner.Read(b); }
  BytesReader inner;
};

class NoxObjectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = NoxStoreServer::Start({.region = "cn-test-1", .v4Keys = {{"AK", "SK", ""}}, .buckets = {{"bkt", "", false}}});
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s).release();
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(store_, nullptr);
    ASSERT_FALSE(store_->ClearFaults());
    auto c = NewClientV2(store_->Endpoint(), {WithCredentials(NewStaticCredentials("AK", "SK")), WithRegion("cn-test-1")});
    ASSERT_TRUE(c) << c.error().Text();
    client_ = std::move(*c);
    auto b = Bucket::New(*client_, "bkt");
    ASSERT_TRUE(b);
    bucket_ = std::make_unique<Bucket>(*b);
  }

  void put(const std::string& key, const std::string& data) {
    PutObjectV2Input in;
    in.PutObjectBasicInput.Bucket = "bkt";
    in.PutObjectBasicInput.Key = key;
    in.Content = std::make_shared<BytesReader>(data);
    auto out = PutObjectV2(*client_, convoy::Background(), in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->HashCrc64ecma, lzmaCrc(data));
  }

  GetObjectV2Input getInput(const std::string& key) {
    GetObjectV2Input in;
    in.Bucket = "bkt";
    in.Key = key;
    return in;
  }

  static NoxStoreServer* store_;
  std::unique_ptr<ClientV2> client_;
  std::unique_ptr<Bucket> bucket_;
};
NoxStoreServer* NoxObjectsTest::store_ = nullptr;

TEST_F(NoxObjectsTest, Ranges) {
  const std::string data = "0123456789abcdef";
  put("range.txt", data);
  struct Case {
    int64_t start, end;
    std::string range;
    int status;
    std::string body;
    std::string err;
  } cases[] = {
      {0, 0, "", 200, data, ""},
      {5, 0, "", 0, "", "nox: invalid range"},
      {0, 0, "bytes=5-", 206, data.substr(5), ""},
      {7, 7, "", 206, "7", ""},
      {2, 4, "", 206, "234", ""},
  };
  for (const auto& c : cases) {
    GetObjectV2Input in = getInput("range.txt");
    in.RangeStart = c.start;
    in.RangeEnd = c.end;
    in.Range = c.range;
    auto out = GetObjectV2(*client_, convoy::Background(), in);
    if (!c.err.empty()) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->StatusCode, c.status);
    auto [body, err] = readAll(*out->Content);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(out->HashCrc64ecma, lzmaCrc(data));
  }
  // A store that ignores the range answers 200: an unexpected status.
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"ignore-range","op":"get"})"));
  GetObjectV2Input in = getInput("range.txt");
  in.RangeStart = 7;
  in.RangeEnd = 7;
  auto ignored = GetObjectV2(*client_, convoy::Background(), in);
  ASSERT_FALSE(ignored);
  EXPECT_EQ(StatusCode(ignored.error()), 200);
  EXPECT_NE(ignored.error().Text().find("ExpectedCodes=[206]"), std::string::npos);
}

TEST_F(NoxObjectsTest, WholeReadCrcChecked) {
  const std::string data(300000, 'q');
  put("crc.bin", data);
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"bad-crc","op":"get"})"));
  auto out = GetObjectV2(*client_, convoy::Background(), getInput("crc.bin"));
  ASSERT_TRUE(out) << out.error().Text();
  auto [body, err] = readAll(*out->Content);
  EXPECT_EQ(body.size(), data.size());
  ASSERT_TRUE(IsNoxError(err, ErrCRCMismatch)) << err.Text();
  EXPECT_EQ(AsClientError(err)->Cause.Text(), "expect crc: " + std::to_string(lzmaCrc(data) ^ 0x5A5A) +
                                                   " , actual crc:" + std::to_string(lzmaCrc(data)));
  // The older facade hands the body over unchecked.
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"bad-crc","op":"get"})"));
  auto plain = bucket_->GetObject(convoy::Background(), "crc.bin");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(readAll(*plain->Content).second);
}

TEST_F(NoxObjectsTest, MetadataRoundTrip) {
  auto put = bucket_->PutObject(convoy::Background(), "meta.txt", std::make_shared<BytesReader>("m"),
                                {WithMeta("My%20Key", "a%2Fb"), WithMeta("Pct", "100%")});
  ASSERT_TRUE(put) << put.error().Text();
  HeadObjectV2Input in;
  in.Bucket = "bkt";
  in.Key = "meta.txt";
  auto head = HeadObjectV2(*client_, convoy::Background(), in);
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_EQ(head->Meta->Get("My Key").first, "a/b");
  EXPECT_EQ(head->Meta->Get("pct").first, "100%");
  EXPECT_EQ(head->ContentType, "text/plain");
  EXPECT_EQ(head->ContentLength, 1);
  auto old = bucket_->HeadObject(convoy::Background(), "meta.txt");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Metadata.at("my key"), "a/b");

  SetObjectMetaInput set;
  set.Bucket = "bkt";
  set.Key = "meta.txt";
  set.Meta = {{"\xe5\x90\x8d", "\xe5\x80\xbc"}};
  ASSERT_TRUE(SetObjectMeta(*client_, convoy::Background(), set));
  head = HeadObjectV2(*client_, convoy::Background(), in);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Meta->Get("\xe5\x90\x8d").first, "\xe5\x80\xbc");
  EXPECT_FALSE(head->Meta->Get("my key").second);
}

TEST_F(NoxObjectsTest, GetObjectToFile) {
  harness::TempDir dir;
  put("file.bin", std::string(100000, 'f'));
  GetObjectToFileInput in;
  in.GetObjectV2Input = getInput("file.bin");
  in.FilePath = dir.path() + "/new/sub/file.bin";
  auto out = GetObjectToFile(*client_, convoy::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(std::filesystem::file_size(in.FilePath), 100000u);
  EXPECT_FALSE(std::filesystem::exists(in.FilePath + ".temp"));

  // A parent that is a regular file.
  std::ofstream(dir.path() + "/plain") << "x";
  in.FilePath = dir.path() + "/plain/file.bin";
  auto bad = GetObjectToFile(*client_, convoy::Background(), in);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid file path");
  EXPECT_EQ(AsClientError(bad.error())->Cause.Text(), "dir name same as file name. ");

  // A body cut off: the target is untouched, the temporary file stays.
  const std::string target = dir.path() + "/kept.bin";
  std::ofstream(target) << "old";
  put("cut.bin", std::string(8 << 20, 'c'));
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"drop-body","op":"get"})"));
  in.GetObjectV2Input = getInput("cut.bin");
  in.FilePath = target;
  auto cut = GetObjectToFile(*client_, convoy::Background(), in);
  ASSERT_FALSE(cut);
  std::ifstream kept(target);
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(text, "old");
}

TEST_F(NoxObjectsTest, PutsAndRetries) {
  // No content at all.
  PutObjectV2Input empty;
  empty.PutObjectBasicInput.Bucket = "bkt";
  empty.PutObjectBasicInput.Key = "empty";
  auto e = PutObjectV2(*client_, convoy::Background(), empty);
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(e->HashCrc64ecma, 0u);

  // A wrong CRC from the store after an accepted upload.
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"bad-crc","op":"put"})"));
  PutObjectV2Input in;
  in.PutObjectBasicInput.Bucket = "bkt";
  in.PutObjectBasicInput.Key = "badcrc";
  in.Content = std::make_shared<BytesReader>("payload");
  auto bad = PutObjectV2(*client_, convoy::Background(), in);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "nox: crc64 check failed, expected:" + std::to_string(lzmaCrc("payload") ^ 0x5A5A) +
                                    ", in fact:" + std::to_string(lzmaCrc("payload")));

  // An in-memory body is resent from where it stood when the call began.
  client_->SetBackoff({1ms});
  auto mem = std::make_shared<BytesReader>("skip-this|payload");
  char skip[10];
  ASSERT_TRUE(mem->Read(skip));
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"status","status":503,"op":"put","count":1})"));
  ASSERT_TRUE(bucket_->PutObject(convoy::Background(), "retried", mem));
  auto got = bucket_->GetObject(convoy::Background(), "retried");
  ASSERT_TRUE(got);
  EXPECT_EQ(readAll(*got->Content).first, "payload");

  // A stream that cannot seek is sent once.
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"status","status":503,"op":"put","count":1})"));
  auto once = bucket_->PutObject(convoy::Background(), "once", std::make_shared<Pipe>("x"));
  ASSERT_FALSE(once);
  EXPECT_EQ(StatusCode(once.error()), 503);

  // From a file.
  harness::TempDir dir;
  std::ofstream(dir.path() + "/up.bin") << std::string(70000, 'u');
  PutObjectFromFileInput file;
  file.PutObjectBasicInput.Bucket = "bkt";
  file.PutObjectBasicInput.Key = "from-file";
  file.FilePath = dir.path() + "/up.bin";
  auto f = PutObjectFromFile(*client_, convoy::Background(), file);
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->HashCrc64ecma, lzmaCrc(std::string(70000, 'u')));
}

TEST_F(NoxObjectsTest, AppendsChainTheirCrc) {
  AppendObjectV2Input in;
  in.Bucket = "bkt";
  in.Key = "log.txt";
  std::string whole;
  uint64_t crc = 0;
  int64_t offset = 0;
  for (const std::string piece : {"first,", "second,", "third"}) {
    in.Offset = offset;
    in.PreHashCrc64ecma = crc;
    in.Content = std::make_shared<BytesReader>(piece);
    auto out = AppendObjectV2(*client_, convoy::Background(), in);
    ASSERT_TRUE(out) << out.error().Text();
    whole += piece;
    EXPECT_EQ(out->NextAppendOffset, static_cast<int64_t>(whole.size()));
    EXPECT_EQ(out->HashCrc64ecma, lzmaCrc(whole));
    offset = out->NextAppendOffset;
    crc = out->HashCrc64ecma;
  }
  // A wrong starting CRC on a non-empty object fails the check.
  in.Offset = offset;
  in.PreHashCrc64ecma = 0;
  in.Content = std::make_shared<BytesReader>("more");
  auto wrong = AppendObjectV2(*client_, convoy::Background(), in);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Text().starts_with("nox: crc64 check failed, expected:")) << wrong.error().Text();

  auto old = bucket_->AppendObject(convoy::Background(), "log.txt", std::make_shared<BytesReader>("!"),
                                   offset + 4);
  ASSERT_TRUE(old) << old.error().Text();
  EXPECT_EQ(old->NextAppendOffset, offset + 5);
}

TEST_F(NoxObjectsTest, Deletes) {
  put("del-a", "a");
  put("del-b", "b");
  put("del-c", "c");
  DeleteObjectV2Input one;
  one.Bucket = "bkt";
  one.Key = "del-a";
  ASSERT_TRUE(DeleteObjectV2(*client_, convoy::Background(), one));

  // 200 where 204 is the answer: an unexpected status.
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"status","status":200,"op":"delete"})"));
  auto wrong = bucket_->DeleteObject(convoy::Background(), "del-b");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Text().find("StatusCode=200, ExpectedCodes=[204]"), std::string::npos);

  // A 503 to the multi-delete is retried with the whole body again (the store checks its MD5).
  client_->SetBackoff({1ms});
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"status","status":503,"op":"multidelete","count":1})"));
  DeleteMultiObjectsInput multi;
  multi.Bucket = "bkt";
  multi.Objects = {{"del-b", ""}, {"del-c", ""}};
  auto out = DeleteMultiObjects(*client_, convoy::Background(), multi);
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(out->Deleted.size(), 2u);
  EXPECT_EQ(out->Deleted[1].Key, "del-c");
  EXPECT_FALSE(bucket_->HeadObject(convoy::Background(), "del-c"));
}

TEST_F(NoxObjectsTest, FetchFromNginx) {
  harness::TempDir root;
  std::ofstream(root.path() + "/source.bin") << std::string(50000, 's');
  harness::NginxServer::Options o;
  o.root = root.path();
  auto nginx = harness::NginxServer::Start(o);
  ASSERT_TRUE(nginx) << nginx.error().Text();

  FetchObjectInputV2 in;
  in.Bucket = "bkt";
  in.Key = "fetched.bin";
  in.URL = (*nginx)->Url("/source.bin");
  auto out = FetchObjectV2(*client_, convoy::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_FALSE(out->VersionID.empty());
  auto got = bucket_->GetObject(convoy::Background(), "fetched.bin");
  ASSERT_TRUE(got);
  EXPECT_EQ(readAll(*got->Content).first, std::string(50000, 's'));

  // A 503 to the task is retried with its whole body again (the store checks its MD5).
  client_->SetBackoff({1ms});
  ASSERT_FALSE(store_->ArmFault(R"({"kind":"status","status":503,"op":"fetchtask","count":1})"));
  in.Key = "task.bin";
  auto task = PutFetchTaskV2(*client_, convoy::Background(), in);
  ASSERT_TRUE(task) << task.error().Text();
  EXPECT_FALSE(task->TaskID.empty());
  EXPECT_TRUE(bucket_->HeadObject(convoy::Background(), "task.bin"));

  in.Key = "";
  EXPECT_EQ(PutFetchTaskV2(*client_, convoy::Background(), in).error(), ErrObjectNameLength);
  in.Key = "x";
  in.StorageClass = "cold";
  EXPECT_EQ(FetchObjectV2(*client_, convoy::Background(), in).error(), ErrInvalidStorageClass);
}

}  // namespace
}  // namespace nox
