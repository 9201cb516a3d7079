// Single-request object operations: reads (whole, from an offset, a range),
// metadata, writes, deletes, discard, restore, pass-through and signed links.
#include <charconv>

#include "lib/objstore/auth/canonical.h"
#include "lib/objstore/v1/client.h"
#include "lib/objstore/v1/reply_body.h"
#include "lib/platform/format.h"
#include "lib/platform/timefmt.h"

namespace objstore::v1 {
namespace {

ObjectInfo infoOf(Nox::ReplyPtr& reply, bool withBody) {
  ObjectInfo info;
  const std::string cl = reply->header.Get("Content-Length");
  int64_t v = 0;
  auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
  if (ec == std::errc() && p == cl.data() + cl.size()) info.Size = v;
  if (auto t = convoy::ParseTime(convoy::kHTTPTime, reply->header.Get("Last-Modified"))) info.MTime = *t;
  info.Headers = reply->header;
  if (withBody) info.R = std::make_unique<ReplyBody>(std::move(reply->Body));
  return info;
}

void closeReply(Nox::ReplyPtr& reply) {
  if (reply && reply->Body) reply->Body->Close();
}

}  // namespace

convoy::Result<size_t> errTraceBody::Read(std::span<char> buf) {
  auto n = readCloser_->Read(buf);
  if (!n && headers_) {
    return convoy::Unexpected(
        convoy::Errorf("error=%s reqID=%s", n.error().Text(), headers_->Get("X-Nox-Request-Id")));
  }
  return n;
}

std::string MethodOf(std::string_view m) {
  static const std::map<std::string_view, std::string_view> kTable = {
      {"Get", "GET"},          {"Put", "PUT"},
      {"Delete", "DELETE"},    {"Discard", "DELETE"},
      {"Head", "HEAD"},        {"Restore", "POST"},
      {"InitUpload", "POST"},  {"UploadPart", "PUT"},
      {"CompleteUpload", "POST"}, {"ListParts", "GET"},
      {"AbortUpload", "DELETE"},  {"ListPrefix", "GET"},
      {"CopyObject", "POST"},  {"CopyObjectFrom", "POST"},
      {"CopyObjectTo", "POST"}, {"UploadPartCopy", "PUT"},
      {"OptionsObject", "OPTIONS"}};
  auto it = kTable.find(m);
  return it == kTable.end() ? "" : std::string(it->second);
}

convoy::Result<ObjectInfo> Nox::GetObject(const convoy::Context& ctx, const std::string& key, const ObjOptions& opts) {
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doReq(ctx, "GET", key, nullptr, "GetObject", opts));
  return infoOf(reply, true);
}

convoy::Result<ObjectInfo> Nox::HeadObject(const convoy::Context& ctx, const std::string& key, const ObjOptions& opts) {
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doReq(ctx, "HEAD", key, nullptr, "HeadObject", opts));
  closeReply(reply);
  return infoOf(reply, false);
}

convoy::Error Nox::PutObject(const convoy::Context& ctx, const std::string& key, int64_t size,
                             convoy::http::Reader* src, const ObjOptions& opts) {
  Body body;
  body.r = src;
  body.n = size;
  if (!src) body.owned = std::make_unique<convoy::http::StringReader>("");
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doReq(ctx, "PUT", key, &body, "PutObject", opts));
  closeReply(reply);
  return {};
}

convoy::Error Nox::DelObject(const convoy::Context& ctx, const std::string& key, const ObjOptions& opts) {
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doReq(ctx, "DELETE", key, nullptr, "DeleteObject", opts));
  closeReply(reply);
  return {};
}

namespace {

// Builds a request on the object URI followed by `suffix`.
convoy::Result<Nox::Req> build(const Nox& n, const char* what, const std::string& method, const std::string& url) {
  auto r = Nox::newRequest(method, url);
  if (!r) return convoy::Unexpected(convoy::Errorf("%s make request err: %s", what, r.error().Text()));
  (void)n;
  return r;
}

}  // namespace

convoy::Error Nox::DiscardObject(const convoy::Context& ctx, const std::string& key) {
  CONVOY_ASSIGN_OR_RETURN(Req req, build(*this, "DiscardObject", "DELETE", makeURI(key) + "?discardobject"));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, req, "DiscardObject"));
  closeReply(reply);
  return {};
}

convoy::Error Nox::RestoreObject(const convoy::Context& ctx, const std::string& key) {
  CONVOY_ASSIGN_OR_RETURN(Req req, build(*this, "RestoreObject", "POST", makeURI(key) + "?restore"));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, req, "RestoreObject"));
  closeReply(reply);
  return {};
}

convoy::Error Nox::SetObjectMeta(const convoy::Context& ctx, const std::string& key, const ObjOptions& opts) {
  CONVOY_ASSIGN_OR_RETURN(Req req, build(*this, "SetObjectMeta", "POST", makeURI(key) + "?metadata"));
  CONVOY_TRY(handleOptions(req.header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, req, "SetObjectMeta"));
  closeReply(reply);
  return {};
}

convoy::Result<ObjectInfo> Nox::GetObjectFromOffset(const convoy::Context& ctx, const std::string& key,
                                                    int64_t offset) {
  CONVOY_ASSIGN_OR_RETURN(Req req, build(*this, "GetObjectFromOffset", "GET", makeURI(key)));
  req.header.Set("Range", "bytes=" + std::to_string(offset) + "-");
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, req, "GetObjectFromOffset"));
  if (reply->StatusCode != 206) {
    closeReply(reply);
    return convoy::Unexpected(convoy::Error::New("expect http 206"));
  }
  ObjectInfo info = infoOf(reply, true);
  info.R = std::make_unique<errTraceBody>(std::move(info.R), &info.Headers);
  return info;
}

convoy::Result<ObjectInfo> Nox::GetObjectFromRange(const convoy::Context& ctx, const std::string& key, int64_t first,
                                                   int64_t last, const ObjOptions& opts) {
  CONVOY_ASSIGN_OR_RETURN(Req req, build(*this, "GetObjectFromRange", "GET", getURLByOption(makeURI(key), opts)));
  req.header.Set("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  CONVOY_TRY(handleOptions(req.header, opts));
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, req, "GetObjectFromRangeMethod"));
  if (reply->StatusCode != 206) {
    closeReply(reply);
    return convoy::Unexpected(convoy::Error::New("expect http 206"));
  }
  return infoOf(reply, true);
}

convoy::Error Nox::HttpForward(const convoy::Context& ctx, const std::string& key, ResponseWriter& w,
                               const ForwardRequest& in) {
  if (in.Method != "GET" && in.Method != "HEAD") return convoy::Error::New("method not allowed");
  CONVOY_ASSIGN_OR_RETURN(Req req, build(*this, "HttpForward", in.Method, makeURI(key)));
  for (const auto& [name, values] : in.Header) {
    req.header.Del(name);
    for (const auto& v : values) req.header.Add(name, v);
  }
  CONVOY_ASSIGN_OR_RETURN(ReplyPtr reply, doHttpReqTrace(ctx, key, req, "HttpForward"));
  auto& out = w.Header();
  for (const auto& [name, values] : reply->header) {
    if (out.Has(name)) continue;
    for (const auto& v : values) out.Add(name, v);
  }
  w.WriteHeader(reply->StatusCode);
  if (reply->Body) {
    std::vector<char> buf(64 * 1024);
    while (true) {
      auto n = reply->Body->Read(buf);
      if (!n || *n == 0) break;
      if (w.Write(std::string_view(buf.data(), *n))) break;
    }
    reply->Body->Close();
  }
  return {};
}

convoy::Result<objstore::auth::Values> Nox::SignatureQuery(std::string_view method, const std::string& key,
                                                           const std::string& name, convoy::TimePoint expiry) const {
  if (!credentials()) return convoy::Unexpected(convoy::Error::New("credentials is not set"));
  if (opts_.signVersion != 0) return convoy::Unexpected(convoy::Error::New("only support signature v1"));
  objstore::auth::v1::SignParams p;
  p.Method = MethodOf(method);
  p.Path = pathStyle(BucketName(), key);
  p.TTL = expiry - convoy::TimePoint(std::chrono::system_clock::now().time_since_epoch());
  p.Name = name;
  return signer()->SignQuery(p);
}

namespace {

std::string formEncode(const objstore::auth::Values& q) {
  std::string out;
  for (const auto& [k, vs] : q) {
    for (const auto& v : vs) {
      if (!out.empty()) out.push_back('&');
      out += QueryEscape(k) + "=" + QueryEscape(v);
    }
  }
  return out;
}

}  // namespace

convoy::Result<std::string> Nox::SignatureSubdomainLink(const std::string& domain, const std::string& key,
                                                        const std::string& name, convoy::TimePoint expiry) const {
  CONVOY_ASSIGN_OR_RETURN(auto q, SignatureQuery("Get", key, name, expiry));
  return "http://" + BucketName() + "." + domain + objstore::auth::URIEncode("/" + key, false) + "?" + formEncode(q);
}

convoy::Result<std::string> Nox::SignatureDomainLink(const std::string& domain, const std::string& key,
                                                     const std::string& name, convoy::TimePoint expiry) const {
  CONVOY_ASSIGN_OR_RETURN(auto q, SignatureQuery("Get", key, name, expiry));
  return "https://" + domain + objstore::auth::URIEncode("/obj/" + BucketName() + "/" + key, false) + "?" +
         formEncode(q);
}

}  // namespace objstore::v1
