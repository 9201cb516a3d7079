// Multipart uploads in both dialects: initiate, parts (the MD5 computed while
// the part streams out), complete, list parts, abort, list uploads.
#include <openssl/evp.h>

#include <charconv>

#include <nlohmann/json.hpp>

#include "lib/objstore/auth/digest.h"
#include "lib/objstore/v1/client.h"
#include "lib/objstore/v1/json_read.h"
#include "lib/platform/format.h"

namespace objstore::v1 {
namespace {

using jsonread::json;

void closeReply(Nox::ReplyPtr& reply) {
  if (reply && reply->Body) reply->Body->Close();
}

convoy::Result<std::string> readBody(Nox::ReplyPtr& reply) {
  if (!reply->Body) return std::string();
  auto all = convoy::http::ReadAll(*reply->Body);
  reply->Body->Close();
  return all;
}

// Feeds every byte read through it into an MD5.
class Md5Reader final : public convoy::http::Reader {
 public:
  Md5Reader(convoy::http::Reader* r, int64_t n, std::shared_ptr<EVP_MD_CTX> md) : r_(r), left_(n), md_(std::move(md)) {}
  convoy::Result<size_t> Read(std::span<char> buf) override {
    if (!r_ || left_ <= 0) return size_t{0};
    if (static_cast<int64_t>(buf.size()) > left_) buf = buf.first(static_cast<size_t>(left_));
    CONVOY_ASSIGN_OR_RETURN(size_t n, r_->Read(buf));
    EVP_DigestUpdate(md_.get(), buf.data(), n);
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  convoy::http::Reader* r_;
  int64_t left_;
  std::shared_ptr<EVP_MD_CTX> md_;
};

// A borrowed view of bytes.
class ViewReader final : public convoy::http::Reader {
 public:
  explicit ViewReader(std::string_view d) : d_(d) {}
  convoy::Result<size_t> Read(std::span<char> buf) override {
    const size_t n = std::min(buf.size(), d_.size() - pos_);
    std::copy_n(d_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

std::string trimQuotes(std::string s) {
  const size_t b = s.find_first_not_of('"');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of('"') - b + 1);
}

}  // namespace

convoy::Error Nox::addCopySignature(Req& req, const std::string& method, const std::string& copyPath,
                                    const CredentialsPtr& creds) {
  CONVOY_ASSIGN_OR_RETURN(auto h, signatureCopyHeader(method, req.host, copyPath, creds, std::chrono::seconds(3600)));
  copyHeader(req.header, h);
  return {};
}

convoy::Error Nox::applyCopyDst(const convoy::Context& ctx, Req& req) {
  const auto* b = ctx.Value(kDstBucketKey);
  const auto* o = ctx.Value(kDstObjectKey);
  const std::string* bucket = b ? std::any_cast<std::string>(b) : nullptr;
  const std::string* object = o ? std::any_cast<std::string>(o) : nullptr;
  if (!bucket || !object) return {};
  const auto* t = ctx.Value(kDstTokenKey);
  const std::string* token = t ? std::any_cast<std::string>(t) : nullptr;
  if (!token) return ErrInvalidArgs;
  const std::string path = "/" + *bucket + (object->empty() ? "" : "/" + *object);
  req.header.Set("X-Nox-Copy-Dst", path);
  return addCopySignature(req, "POST", path, NewBucketCredentials(*bucket, *token));
}

convoy::Result<std::string> Nox::InitUpload(const convoy::Context& ctx, const std::string& key,
                                            const ObjOptions& opts) {
  auto r = newRequest("POST", makeURI(key) + "?uploads");
  if (!r) return convoy::Unexpected(convoy::Errorf("InitUpload make request err: %s", r.error().Text()));
  CONVOY_TRY(applyCopyDst(ctx, *r));
  CONVOY_TRY(handleOptions(r->header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, *r, "InitMultipartUploadMethod"));
  CONVOY_ASSIGN_OR_RETURN(std::string body, readBody(reply));
  CONVOY_ASSIGN_OR_RETURN(json doc, jsonread::ParseFirst(body));
  std::string id;
  if (compatible()) {
    if (!doc.is_null() && (!doc.is_object() || !jsonread::Str(doc, "UploadId", id)))
      return convoy::Unexpected(convoy::Error::New("json: cannot decode the initiate reply"));
  } else if (!doc.is_null()) {
    const json* p = doc.is_object() ? jsonread::Find(doc, "payload") : nullptr;
    if (!doc.is_object() || (p && !p->is_null() && (!p->is_object() || !jsonread::Str(*p, "uploadID", id))))
      return convoy::Unexpected(convoy::Error::New("json: cannot decode the initiate reply"));
  }
  return id;
}

convoy::Result<Part> Nox::UploadPartV2(const convoy::Context& ctx, const UploadPartV2Input& in,
                                       const ObjOptions& opts) {
  if (in.PartNumber < 0 || in.PartNumber > 9999) return convoy::Unexpected(convoy::Error::New("index range[0, 10000]"));
  const std::string num = std::to_string(in.PartNumber);
  const std::string url = makeURI(in.Object) + convoy::Sprintf(compatible() ? "?partNumber=%s&uploadId=%s"
                                                                            : "?partNumber=%s&uploadID=%s",
                                                               num, in.UploadID);
  auto r = newRequest("PUT", url);
  if (!r) return convoy::Unexpected(convoy::Errorf("UploadPart make request err: %s", r.error().Text()));
  std::shared_ptr<EVP_MD_CTX> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr);
  r->body = std::make_unique<Md5Reader>(in.Content, in.PartSize, md);
  r->contentLength = in.PartSize;
  CONVOY_TRY(handleOptions(r->header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, in.Object, *r, "UploadPart"));
  closeReply(reply);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dn = 0;
  EVP_DigestFinal_ex(md.get(), digest, &dn);
  const std::string hex = objstore::auth::HexLower(std::string_view(reinterpret_cast<char*>(digest), dn));
  Part part;
  part.PartID = num;
  if (compatible()) {
    part.Etag = trimQuotes(reply->header.Get("ETag"));
    if (part.Etag != hex) return convoy::Unexpected(ErrMismatchMD5);
  } else {
    if (reply->header.Get("X-Nox-MD5") != hex) return convoy::Unexpected(ErrMismatchMD5);
    part.Etag = reply->header.Get("X-Nox-ETag");
  }
  return part;
}

convoy::Result<Part> Nox::UploadPart(const convoy::Context& ctx, const std::string& key, const std::string& uploadID,
                                     int partNumber, std::string_view data, const ObjOptions& opts) {
  ViewReader r(data);
  UploadPartV2Input in;
  in.Object = key;
  in.UploadID = uploadID;
  in.PartSize = static_cast<int64_t>(data.size());
  in.PartNumber = partNumber;
  in.Content = &r;
  return UploadPartV2(ctx, in, opts);
}

convoy::Error Nox::CompleteUpload(const convoy::Context& ctx, const std::string& key, const std::string& uploadID,
                                  const std::vector<Part>& parts, const ObjOptions& opts) {
  std::string body, query;
  if (compatible()) {
    json arr = json::array();
    for (const auto& p : parts) {
      json e = json::object();
      if (!p.Etag.empty()) e["ETag"] = p.Etag;
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(p.PartID.data(), p.PartID.data() + p.PartID.size(), n);
      if (ec != std::errc() || ptr != p.PartID.data() + p.PartID.size()) n = 0;
      if (n != 0) e["PartNumber"] = n;
      arr.push_back(std::move(e));
    }
    json doc = json::object();
    if (!arr.empty()) doc["Parts"] = std::move(arr);
    body = doc.dump();
    query = "?uploadId=";
  } else {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) body += ",";
      body += parts[i].Etag.empty() ? parts[i].PartID : parts[i].PartID + ":" + parts[i].Etag;
    }
    query = "?uploadID=";
  }
  auto r = newRequest("POST", makeURI(key) + query + uploadID);
  if (!r) return convoy::Errorf("CompleteUpload make request err: %s", r.error().Text());
  r->contentLength = static_cast<int64_t>(body.size());
  r->rewind = [body] { return std::make_unique<convoy::http::StringReader>(body); };
  r->body = r->rewind();
  CONVOY_TRY(applyCopyDst(ctx, *r));
  CONVOY_TRY(handleOptions(r->header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, *r, "CompleteMultipartUpload"));
  auto sink = findOption(opts, kResponseHeaderOption, std::any{});
  if (sink) {
    if (auto* const* h = std::any_cast<convoy::http::Header*>(&*sink); h && *h) **h = reply->header;
  }
  closeReply(reply);
  return {};
}

namespace {

bool decodePart(const json& j, Part& p) {
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  int64_t crc = 0;
  if (!jsonread::Str(j, "partID", p.PartID) || !jsonread::Str(j, "etag", p.Etag) || !jsonread::Int(j, "crc32", crc))
    return false;
  p.Crc32 = static_cast<uint32_t>(crc);
  return true;
}

const convoy::Error kBadJSON = convoy::Error::New("json: cannot decode the reply");

}  // namespace

convoy::Result<std::vector<Part>> Nox::ListParts(const convoy::Context& ctx, const std::string& key,
                                                 const std::string& uploadID, const ObjOptions& opts) {
  auto r = newRequest("GET", makeURI(key) + "?uploadID=" + uploadID);
  if (!r) return convoy::Unexpected(convoy::Errorf("ListParts make request err: %s", r.error().Text()));
  CONVOY_TRY(handleOptions(r->header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, *r, "ListParts"));
  CONVOY_ASSIGN_OR_RETURN(std::string body, readBody(reply));
  CONVOY_ASSIGN_OR_RETURN(json doc, jsonread::ParseFirst(body));
  std::vector<Part> out;
  const json* payload = doc.is_object() ? jsonread::Find(doc, "payload") : nullptr;
  const json* parts = payload && payload->is_object() ? jsonread::Find(*payload, "parts") : nullptr;
  if (parts && !parts->is_null()) {
    if (!parts->is_array()) return convoy::Unexpected(kBadJSON);
    for (const auto& e : *parts) {
      Part p;
      if (!decodePart(e, p)) return convoy::Unexpected(kBadJSON);
      out.push_back(std::move(p));
    }
  }
  return out;
}

convoy::Error Nox::AbortUpload(const convoy::Context& ctx, const std::string& key, const std::string& uploadID,
                               const ObjOptions& opts) {
  auto r = newRequest("DELETE", makeURI(key) + (compatible() ? "?uploadId=" : "?uploadID=") + uploadID);
  if (!r) return convoy::Errorf("AbortUpload make request err: %s", r.error().Text());
  CONVOY_TRY(handleOptions(r->header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, *r, "AbortMultipartUpload"));
  closeReply(reply);
  return {};
}

convoy::Result<ListMultipartUploadsOutput> Nox::ListMultipartUploads(const convoy::Context& ctx,
                                                                     const ListMultipartUploadsInput& in,
                                                                     const ObjOptions& opts) {
  const std::string q = EncodeForm({{"prefix", in.Prefix},
                                    {"delimiter", in.Delimiter},
                                    {"key-marker", in.KeyMarker},
                                    {"upload-id-marker", in.UploadIdMarker},
                                    {"max-uploads", std::to_string(in.MaxUploads)}});
  auto r = newRequest("GET", makeURI("") + "?uploads&" + q);
  if (!r) return convoy::Unexpected(convoy::Errorf("ListMultipartUploads make request err: %s", r.error().Text()));
  CONVOY_TRY(handleOptions(r->header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, "", *r, "ListMultipartUploads"));
  CONVOY_ASSIGN_OR_RETURN(std::string body, readBody(reply));
  CONVOY_ASSIGN_OR_RETURN(json doc, jsonread::ParseFirst(body));
  ListMultipartUploadsOutput out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return convoy::Unexpected(kBadJSON);
  int64_t maxUploads = 0;
  bool ok = jsonread::Str(doc, "Bucket", out.Bucket) && jsonread::Str(doc, "KeyMarker", out.KeyMarker) &&
            jsonread::Str(doc, "UploadIdMarker", out.UploadIdMarker) &&
            jsonread::Str(doc, "NextKeyMarker", out.NextKeyMarker) &&
            jsonread::Str(doc, "NextUploadIdMarker", out.NextUploadIdMarker) &&
            jsonread::Str(doc, "Delimiter", out.Delimiter) && jsonread::Str(doc, "Prefix", out.Prefix) &&
            jsonread::Int(doc, "MaxUploads", maxUploads) && jsonread::Bool(doc, "IsTruncated", out.IsTruncated);
  if (!ok) return convoy::Unexpected(kBadJSON);
  out.MaxUploads = static_cast<int32_t>(maxUploads);
  if (const json* ups = jsonread::Find(doc, "Upload"); ups && !ups->is_null()) {
    if (!ups->is_array()) return convoy::Unexpected(kBadJSON);
    for (const auto& u : *ups) {
      UploadInfo info;
      if (u.is_object()) {
        ok = jsonread::Str(u, "Key", info.Key) && jsonread::Str(u, "UploadId", info.UploadId) &&
             jsonread::Str(u, "StorageClass", info.StorageClass) && jsonread::Str(u, "Initiated", info.Initiated);
        if (const json* o = jsonread::Find(u, "Owner"); o && o->is_object()) {
          ok = ok && jsonread::Str(*o, "Id", info.Owner.ID) && jsonread::Str(*o, "DisplayName", info.Owner.DisplayName);
        }
        if (!ok) return convoy::Unexpected(kBadJSON);
      }
      out.Upload.push_back(std::move(info));
    }
  }
  if (const json* cps = jsonread::Find(doc, "CommonPrefixes"); cps && cps->is_array()) {
    for (const auto& c : *cps) {
      UploadCommonPrefix p;
      if (c.is_object() && !jsonread::Str(c, "Prefix", p.Prefix)) return convoy::Unexpected(kBadJSON);
      out.CommonPrefixes.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace objstore::v1
