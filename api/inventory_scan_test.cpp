#include "api/inventory_scan.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <map>

namespace convoy::api {
namespace {

// gzip of `data` as one member.
std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

class MemBody final : public ReadCloser {
 public:
  explicit MemBody(std::string d) : d_(std::move(d)) {}
  Result<size_t> Read(std::span<char> buf) override {
    // Small reads, so lines and gzip members cross read boundaries.
    const size_t n = std::min({buf.size(), d_.size() - pos_, size_t{7}});
    std::memcpy(buf.data(), d_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::string d_;
  size_t pos_ = 0;
};

// Objects in memory; counts the reads of each key.
class MemOperator final : public Operator {
 public:
  std::map<std::string, std::string> objects;
  std::map<std::string, int> gets;

  OpResult<RespGetObject> GetObject(const ReqGetObject& r) override {
    ++gets[r.Key];
    auto it = objects.find(r.Key);
    if (it == objects.end()) return OpFail(ErrUndefined, Error::New("no such key"));
    RespGetObject resp;
    resp.Body = std::make_unique<MemBody>(it->second);
    return resp;
  }
  OpResult<RespHeadObject> HeadObject(const ReqHeadObject& r) override {
    if (!objects.count(r.Key)) return OpFail(ErrKeyNotFound, ErrKeyNotFound);
    return RespHeadObject{};
  }
  OpResult<RespListObjects> ListObjects(ReqListObjects&) override { return no<RespListObjects>(); }
  OpResult<RespAbortUpload> AbortUpload(const ReqAbortUpload&) override { return no<RespAbortUpload>(); }
  OpResult<RespCompleteUpload> CompleteUpload(const ReqCompleteUpload&) override { return no<RespCompleteUpload>(); }
  OpResult<RespCreateUpload> CreateUpload(const ReqCreateUpload&) override { return no<RespCreateUpload>(); }
  OpResult<RespDeleteObject> DeleteObject(const ReqDeleteObject&) override { return no<RespDeleteObject>(); }
  OpResult<RespHeadBucket> HeadBucket(const ReqHeadBucket&) override { return no<RespHeadBucket>(); }
  OpResult<RespListParts> ListParts(const ReqListParts&) override { return no<RespListParts>(); }
  void ModifyHostConv(const std::string&, const std::vector<std::string>&) override {}
  OpResult<RespPutObject> PutObject(const ReqPutObject&) override { return no<RespPutObject>(); }
  void SetFileBktScan(bool) override {}
  std::string Type() const override { return "mem"; }
  void UpdateProxy(const std::string&) override {}
  OpResult<RespUploadPart> UploadPart(const ReqUploadPart&) override { return no<RespUploadPart>(); }
  HTTPTransport* getHTTPTransport() override { return nullptr; }

 private:
  template <typename T>
  static OpResult<T> no() {
    return OpFail(ErrUnsupportedFunction, ErrUnsupportedFunction);
  }
};

std::string manifest(const std::string& schema, const std::vector<std::string>& files) {
  std::string f;
  for (auto& k : files) f += std::string(f.empty() ? "" : ",") + R"({"key":")" + k + R"(","size":1})";
  return R"({"sourcebucket":"src","FILESCHEMA":")" + schema + R"(","files":[)" + f + "]}";
}

constexpr char kSchema[] = "Bucket, ObjKey , Size, ETag , CRC64";

struct Page {
  std::vector<std::string> keys;
  bool truncated;
  std::optional<BucketInventoryMarker> marker;
};

Page list(InventoryScan& s, std::optional<BucketInventoryMarker> marker, int32_t max) {
  ReqListObjects req{.Bucket = "b", .MaxKeys = max};
  req.BucketInventoryMarker = marker;
  auto r = s.ListObjects(req);
  EXPECT_TRUE(r) << (r ? "" : r.error().RawErr.Text());
  Page p{{}, false, std::nullopt};
  if (!r) return p;
  for (auto& e : r->Keys) p.keys.push_back(e.Key);
  p.truncated = r->IsTruncated;
  p.marker = r->BucketInventoryMarker;
  return p;
}

TEST(InventoryScan, PagesAcrossFilesWithoutReopening) {
  MemOperator op;
  // Files arrive unsorted; the second one is two gzip members in a row.
  op.objects["m.json"] = manifest(kSchema, {"data/2.csv.gz", "data/1.csv.gz"});
  op.objects["data/1.csv.gz"] = gzip("b,a%2Fb+c,1,\"e1\",11\r\nb,k2,2,\"e2\",22\nb,k3,3,\"e3\",33\n");
  op.objects["data/2.csv.gz"] = gzip("b,k4,4,e4,44\n") + gzip("b,k5,5,e5,55\n");
  InventoryScan s(&op, "m.json");

  std::vector<std::string> all;
  std::optional<BucketInventoryMarker> marker;
  std::vector<bool> truncs;
  for (int i = 0; i < 10; ++i) {
    Page p = list(s, marker, 2);
    all.insert(all.end(), p.keys.begin(), p.keys.end());
    truncs.push_back(p.truncated);
    if (!p.truncated) break;
    marker = p.marker;
  }
  EXPECT_EQ(all, (std::vector<std::string>{"a/b+c", "k2", "k3", "k4", "k5"}));
  EXPECT_EQ(truncs, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(op.gets["data/1.csv.gz"], 1);  // continued, never reopened and skipped
  EXPECT_EQ(op.gets["data/2.csv.gz"], 1);
  EXPECT_EQ(op.gets["m.json"], 1);
}

TEST(InventoryScan, FieldsAndMarkers) {
  MemOperator op;
  op.objects["m.json"] = manifest(kSchema, {"d.gz"});
  op.objects["d.gz"] = gzip("b,x1,10,\"etag\",123\nb,x2,20,e,1\nb,x3,30,e,1\n");
  InventoryScan s(&op, "m.json");
  ReqListObjects req{.Bucket = "b", .MaxKeys = 0};
  auto r = s.ListObjects(req);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Keys.size(), 3u);  // a page of 1000
  EXPECT_EQ(r->Keys[0].Size, 10);
  EXPECT_EQ(r->Keys[0].Etag, "\"etag\"");
  EXPECT_EQ(r->Keys[0].CRC64, "123");
  EXPECT_FALSE(r->IsTruncated);

  // A marker from elsewhere reopens its file and skips past its key.
  Page p = list(s, BucketInventoryMarker{"d.gz", "x1"}, 10);
  EXPECT_EQ(p.keys, (std::vector<std::string>{"x2", "x3"}));
  // A marker key that is not in its file fails instead of dropping the file.
  ReqListObjects bad{.Bucket = "b", .MaxKeys = 10};
  bad.BucketInventoryMarker = BucketInventoryMarker{"d.gz", "nope"};
  auto miss = s.ListObjects(bad);
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().OpErr, ErrUndefined);

  ReqHeadBucket hb{.Bucket = "b"};
  EXPECT_TRUE(s.HeadBucket(hb));
  InventoryScan absent(&op, "none.json");
  EXPECT_FALSE(absent.HeadBucket(hb));
}

TEST(InventoryScan, RefusedInput) {
  struct Case {
    const char* name;
    std::string schema;
    std::string data;
    std::optional<BucketInventoryMarker> marker;
  } cases[] = {
      {"key column in another case", "Bucket,objkey,Size,ETag,CRC64", "b,k,1,e,1\n", std::nullopt},
      {"no CRC64 column", "Bucket,ObjKey,Size,ETag", "b,k,1,e\n", std::nullopt},
      {"size with a leading space", kSchema, "b,k, 1,e,1\n", std::nullopt},
      {"bad escape on a skipped line", kSchema, "b,k%zz,1,e,1\nb,k2,1,e,1\n", BucketInventoryMarker{"d.gz", "k2"}},
      {"too few fields", kSchema, "b,k,1\n", std::nullopt},
      {"not gzip", kSchema, "", std::nullopt},
  };
  for (const Case& c : cases) {
    MemOperator op;
    op.objects["m.json"] = manifest(c.schema, {"d.gz"});
    op.objects["d.gz"] = std::string(c.name) == "not gzip" ? std::string("plain text\n") : gzip(c.data);
    InventoryScan s(&op, "m.json");
    ReqListObjects req{.Bucket = "b", .MaxKeys = 10};
    req.BucketInventoryMarker = c.marker;
    auto r = s.ListObjects(req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().OpErr, ErrUndefined) << c.name;
    if (c.schema.find("ObjKey") == std::string::npos || c.schema.find("CRC64") == std::string::npos) {
      EXPECT_EQ(r.error().RawErr, ErrInventorySchemaInvalid) << c.name;
    }
  }
}

}  // namespace
}  // namespace convoy::api
