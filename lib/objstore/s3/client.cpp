#include "lib/objstore/s3/client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <random>

#include <pugixml.hpp>

#include "lib/objstore/auth/canonical.h"
#include "lib/objstore/auth/digest.h"
#include "lib/objstore/auth/s3_sign_v4.h"
#include "lib/platform/format.h"
#include "lib/platform/timefmt.h"

namespace objstore::s3 {

using convoy::Context;
using convoy::Error;
using convoy::Result;
namespace http = convoy::http;

namespace {

// A reader that forwards to the caller's stream without owning it.
class BorrowedReader final : public http::Reader {
 public:
  explicit BorrowedReader(http::Reader* r) : r_(r) {}
  Result<size_t> Read(std::span<char> buf) override { return r_->Read(buf); }

 private:
  http::Reader* r_;
};

struct URLParts {
  std::string scheme, host, path;
};

Result<URLParts> splitEndpoint(const std::string& endpoint) {
  URLParts u;
  size_t p = endpoint.find("://");
  if (p == std::string::npos) return convoy::Unexpected(Error::New("s3: endpoint without scheme: " + endpoint));
  u.scheme = endpoint.substr(0, p);
  std::string rest = endpoint.substr(p + 3);
  size_t slash = rest.find('/');
  u.host = rest.substr(0, slash);
  if (slash != std::string::npos) u.path = rest.substr(slash);
  while (!u.path.empty() && u.path.back() == '/') u.path.pop_back();
  if (u.host.empty()) return convoy::Unexpected(Error::New("s3: endpoint without host: " + endpoint));
  return u;
}

std::string hostOnly(std::string_view hostPort) {
  if (!hostPort.empty() && hostPort.front() == '[') {
    size_t end = hostPort.find(']');
    return std::string(hostPort.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  size_t colon = hostPort.rfind(':');
  return std::string(hostPort.substr(0, colon));
}

bool isIPLiteral(const std::string& host) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string queryString(const std::map<std::string, std::string>& q) {
  std::string out;
  for (const auto& [k, v] : q) {
    if (!out.empty()) out += '&';
    out += auth::URIEncode(k, true);
    out += '=';
    out += auth::URIEncode(v, true);
  }
  return out;
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexVal(s[i + 1]) >= 0 && hexVal(s[i + 2]) >= 0) {
      out += static_cast<char>(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> headerOpt(const http::Header& h, std::string_view name) {
  if (!h.Has(name)) return std::nullopt;
  return h.Get(name);
}

std::optional<convoy::TimePoint> parseHTTPTime(const std::string& v) {
  if (v.empty()) return std::nullopt;
  // HTTP dates are always GMT: read as UTC, without consulting any zone.
  auto t = convoy::ParseTime(convoy::kHTTPTime, v);
  if (!t) t = convoy::ParseTime(convoy::kRFC1123, v);
  if (!t) return std::nullopt;
  return *t;
}

std::optional<convoy::TimePoint> parseISOTime(const std::string& v) {
  if (v.empty()) return std::nullopt;
  auto t = convoy::ParseTime(convoy::kRFC3339Nano, v);
  if (!t) t = convoy::ParseTime(convoy::kRFC3339, v);
  if (!t) return std::nullopt;
  return *t;
}

void putMeta(http::Header& h, const std::map<std::string, std::string>& meta) {
  for (const auto& [k, v] : meta) h.Set("X-Amz-Meta-" + k, v);
}

thread_local std::mt19937_64 tlsRng{std::random_device{}()};

}  // namespace

// One operation as the client sends it; attempts rebuild the HTTP request from it.
struct Client::Call {
  std::string op{};  // "HeadObject"
  std::string method{};
  std::string bucket{};
  std::string key{};
  std::map<std::string, std::string> query{};
  http::Header header{};
  std::optional<std::string> bytes{};  // a body that can be sent again
  http::Reader* stream = nullptr;    // the caller's body, sent once
  int64_t contentLength = -1;
};

bool UseVirtualHost(std::string_view bucket, std::string_view endpointHost, std::string_view scheme) {
  const std::string host = hostOnly(endpointHost);
  if (host.empty() || isIPLiteral(host) || host == "localhost") return false;
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  if (!std::isalnum(static_cast<unsigned char>(bucket.front())) ||
      !std::isalnum(static_cast<unsigned char>(bucket.back())))
    return false;
  char prev = 0;
  for (char c : bucket) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
    if (c == '.' && (prev == '.' || prev == '-')) return false;
    if (c == '-' && prev == '.') return false;
    prev = c;
  }
  if (scheme == "https" && bucket.find('.') != std::string_view::npos) return false;
  std::string b(bucket);
  return !isIPLiteral(b);
}

Error SignRequest(http::Request& req, const Credentials& creds, const std::string& region, convoy::TimePoint signTime) {
  auto u = splitEndpoint(req.url);
  if (!u) return u.error();
  auth::Request sreq;
  sreq.Method = req.method;
  sreq.Host = u->host;
  std::string pathAndQuery = u->path;
  size_t qm = pathAndQuery.find('?');
  std::string rawQuery;
  if (qm != std::string::npos) {
    rawQuery = pathAndQuery.substr(qm + 1);
    pathAndQuery.resize(qm);
  }
  sreq.Path = percentDecode(pathAndQuery.empty() ? "/" : pathAndQuery);
  size_t start = 0;
  while (start < rawQuery.size()) {
    size_t amp = rawQuery.find('&', start);
    std::string pair = rawQuery.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = pair.find('=');
    std::string k = percentDecode(pair.substr(0, eq));
    std::string v = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1));
    if (!k.empty()) sreq.Query[k].push_back(v);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  for (const auto& [name, values] : req.header) {
    if (name == "Authorization" || name == "X-Amz-Date" || name == "X-Amz-Security-Token" ||
        name == "X-Amz-Content-Sha256")
      continue;
    for (const auto& v : values) sreq.Header.Add(name, v);
  }
  std::string payload = req.header.Get("X-Amz-Content-Sha256");
  if (payload.empty()) payload = std::string(auth::kUnsignedPayload);
  auto c = std::make_shared<auth::StaticCredentials>(
      auth::Credential{creds.AccessKeyID, creds.SecretAccessKey, creds.SessionToken});
  auth::S3SignerV4 signer(c, region);
  signer.WithNow([signTime] { return signTime; });
  req.header.Del("X-Amz-Security-Token");
  for (const auto& [name, values] : signer.SignHeader(sreq, payload)) req.header.Set(name, values.front());
  return {};
}

Client::Client(Options opts) : opts_(std::move(opts)) {
  if (auto u = splitEndpoint(opts_.endpoint)) {
    scheme_ = u->scheme;
    host_ = u->host;
    basePath_ = u->path;
  }
}

void Client::log(std::string_view cls, const std::string& msg) const {
  if (opts_.logger) opts_.logger(cls, msg);
}

Result<std::unique_ptr<http::Response>> Client::send(const Context& ctx, Call& call, const CallOptions& co) {
  if (host_.empty()) return convoy::Unexpected(Error::New("operation error S3: " + call.op + ", invalid endpoint \"" + opts_.endpoint + "\""));
  const bool vhost = !opts_.usePathStyle && !call.bucket.empty() && UseVirtualHost(call.bucket, host_, scheme_);
  std::string host = vhost ? call.bucket + "." + host_ : host_;
  std::string path = basePath_;
  if (!vhost && !call.bucket.empty()) path += "/" + call.bucket;
  if (vhost || !call.key.empty()) path += "/" + call.key;
  const std::string url = scheme_ + "://" + host + auth::encodePath(path) +
                          (call.query.empty() ? "" : "?" + queryString(call.query));
  const bool resendable = call.stream == nullptr;
  std::string payloadHash = call.stream ? std::string(auth::kUnsignedPayload)
                                        : auth::SHA256Hex(call.bytes.value_or(std::string()));
  const int maxAttempts = std::max(1, opts_.retry.maxAttempts);

  for (int attempt = 1;; ++attempt) {
    http::Request req;
    req.method = call.method;
    req.url = url;
    req.header = call.header;
    req.header.Set("X-Amz-Content-Sha256", payloadHash);
    if (call.stream) {
      req.body = std::make_unique<BorrowedReader>(call.stream);
      req.contentLength = call.contentLength;
    } else if (call.bytes) {
      req.body = std::make_unique<http::StringReader>(*call.bytes);
      req.contentLength = static_cast<int64_t>(call.bytes->size());
    } else if (call.contentLength >= 0) {
      req.contentLength = call.contentLength;
    }
    Credentials creds;
    if (opts_.credentials) {
      auto c = opts_.credentials(ctx);
      if (!c) return convoy::Unexpected(Error::Make("operation error S3: " + call.op + ", get credentials: " + c.error().Text(), c.error()));
      creds = std::move(*c);
    }
    const convoy::TimePoint now = opts_.now ? opts_.now() : convoy::TimePoint(std::chrono::system_clock::now());
    if (Error e = SignRequest(req, creds, opts_.region, now)) return convoy::Unexpected(e);

    auto resp = opts_.transport(ctx, std::move(req));
    Error failure;
    bool retryable = false;
    if (!resp) {
      failure = Error::Make("operation error S3: " + call.op + ", " + resp.error().Text(), resp.error());
      retryable = !ctx.Done();
    } else {
      if (co.onResponse) co.onResponse(**resp);
      const int st = (*resp)->StatusCode;
      if (st < 300 || (st == 304 && call.method == "GET")) return resp;
      auto d = std::make_shared<S3ErrorDetail>();
      d->StatusCode = st;
      d->RequestID = (*resp)->header.Get("X-Amz-Request-Id");
      if ((*resp)->Body) {
        auto body = http::ReadAll(*(*resp)->Body, 1 << 16);
        if (body && !body->empty()) {
          pugi::xml_document doc;
          if (doc.load_buffer(body->data(), body->size())) {
            pugi::xml_node e = doc.child("Error");
            d->Code = e.child_value("Code");
            d->Message = e.child_value("Message");
            if (d->RequestID.empty()) d->RequestID = e.child_value("RequestId");
          }
        }
      }
      if (d->Code.empty()) d->Code = st == 404 ? "NotFound" : (*resp)->Status;
      failure = Error::New(convoy::Sprintf("operation error S3: %s, https response error StatusCode=%d, RequestID=%s, "
                                           "Code=%s, Message=%s",
                                           call.op, st, d->RequestID, d->Code, d->Message))
                    .WithDetail(d);
      retryable = st >= 500 || st == 429;
    }
    if (!retryable || !resendable || attempt >= maxAttempts) return convoy::Unexpected(failure);
    // Full jitter: a random wait up to the doubled base, capped.
    convoy::Duration cap = opts_.retry.baseDelay * (int64_t{1} << std::min(attempt - 1, 20));
    cap = std::min(cap, opts_.retry.maxDelay);
    std::uniform_int_distribution<int64_t> dist(0, std::max<int64_t>(0, cap.count()));
    const convoy::Duration wait{dist(tlsRng)};
    log("DEBUG", convoy::Sprintf("retrying request %s, attempt %d, wait %v: %s", call.op, attempt + 1, wait, failure));
    if (ctx.WaitFor(wait)) return convoy::Unexpected(failure);
  }
}

Result<HeadBucketOutput> Client::HeadBucket(const Context& ctx, const HeadBucketInput& in, const CallOptions& co) {
  Call c{.op = "HeadBucket", .method = "HEAD", .bucket = in.Bucket};
  CONVOY_ASSIGN_OR_RETURN(auto resp, send(ctx, c, co));
  return HeadBucketOutput{resp->header};
}

Result<HeadObjectOutput> Client::HeadObject(const Context& ctx, const HeadObjectInput& in, const CallOptions& co) {
  Call c{.op = "HeadObject", .method = "HEAD", .bucket = in.Bucket, .key = in.Key};
  if (in.RequestPayer) c.header.Set("X-Amz-Request-Payer", "requester");
  CONVOY_ASSIGN_OR_RETURN(auto resp, send(ctx, c, co));
  const http::Header& h = resp->header;
  HeadObjectOutput out;
  if (resp->ContentLength >= 0) out.ContentLength = resp->ContentLength;
  out.ETag = headerOpt(h, "ETag");
  out.LastModified = parseHTTPTime(h.Get("Last-Modified"));
  for (const auto& [name, values] : h) {
    constexpr std::string_view kMeta = "X-Amz-Meta-";
    if (name.size() > kMeta.size() && name.compare(0, kMeta.size(), kMeta) == 0) {
      std::string k = name.substr(kMeta.size());
      std::transform(k.begin(), k.end(), k.begin(), [](unsigned char ch) { return std::tolower(ch); });
      out.Metadata[k] = values.empty() ? "" : values.front();
    }
  }
  out.StorageClass = headerOpt(h, "X-Amz-Storage-Class");
  out.Restore = headerOpt(h, "X-Amz-Restore");
  out.ContentType = headerOpt(h, "Content-Type");
  out.ContentDisposition = headerOpt(h, "Content-Disposition");
  out.ContentEncoding = headerOpt(h, "Content-Encoding");
  out.ContentLanguage = headerOpt(h, "Content-Language");
  out.CacheControl = headerOpt(h, "Cache-Control");
  out.Expires = parseHTTPTime(h.Get("Expires"));
  out.Header = h;
  return out;
}

Result<GetObjectOutput> Client::GetObject(const Context& ctx, const GetObjectInput& in, const CallOptions& co) {
  Call c{.op = "GetObject", .method = "GET", .bucket = in.Bucket, .key = in.Key};
  // The body is taken as stored: no transparent decompression that would
  // change lengths and ranges.
  c.header.Set("Accept-Encoding", "identity");
  if (in.Range) c.header.Set("Range", *in.Range);
  if (in.IfMatch) c.header.Set("If-Match", *in.IfMatch);
  if (in.RequestPayer) c.header.Set("X-Amz-Request-Payer", "requester");
  CONVOY_ASSIGN_OR_RETURN(auto resp, send(ctx, c, co));
  GetObjectOutput out;
  out.StatusCode = resp->StatusCode;
  if (resp->ContentLength >= 0) out.ContentLength = resp->ContentLength;
  out.ContentRange = headerOpt(resp->header, "Content-Range");
  out.ETag = headerOpt(resp->header, "ETag");
  out.Header = resp->header;
  out.Body = std::move(resp->Body);
  return out;
}

Result<PutObjectOutput> Client::PutObject(const Context& ctx, const PutObjectInput& in, const CallOptions& co) {
  Call c{.op = "PutObject", .method = "PUT", .bucket = in.Bucket, .key = in.Key};
  if (in.ContentType) c.header.Set("Content-Type", *in.ContentType);
  putMeta(c.header, in.Metadata);
  if (in.StorageClass) c.header.Set("X-Amz-Storage-Class", *in.StorageClass);
  if (in.RequestPayer) c.header.Set("X-Amz-Request-Payer", "requester");
  c.stream = in.Body;
  c.contentLength = in.ContentLength;
  if (!in.Body) c.bytes = std::string();
  CONVOY_ASSIGN_OR_RETURN(auto resp, send(ctx, c, co));
  return PutObjectOutput{headerOpt(resp->header, "ETag")};
}

Error Client::DeleteObject(const Context& ctx, const DeleteObjectInput& in, const CallOptions& co) {
  Call c{.op = "DeleteObject", .method = "DELETE", .bucket = in.Bucket, .key = in.Key};
  if (in.RequestPayer) c.header.Set("X-Amz-Request-Payer", "requester");
  auto resp = send(ctx, c, co);
  return resp ? Error{} : resp.error();
}

Result<CreateMultipartUploadOutput> Client::CreateMultipartUpload(const Context& ctx,
                                                                  const CreateMultipartUploadInput& in,
                                                                  const CallOptions& co) {
  Call c{.op = "CreateMultipartUpload", .method = "POST", .bucket = in.Bucket, .key = in.Key};
  c.query["uploads"] = "";
  if (in.ContentType) c.header.Set("Content-Type", *in.ContentType);
  putMeta(c.header, in.Metadata);
  if (in.StorageClass) c.header.Set("X-Amz-Storage-Class", *in.StorageClass);
  if (in.RequestPayer) c.header.Set("X-Amz-Request-Payer", "requester");
  c.bytes = std::string();
  CONVOY_ASSIGN_OR_RETURN(auto resp, send(ctx, c, co));
  CONVOY_ASSIGN_OR_RETURN(std::string body, http::ReadAll(*resp->Body, 1 << 20));
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size()))
    return convoy::Unexpected(Error::New("operation error S3: CreateMultipartUpload, cannot read the reply"));
  CreateMultipartUploadOutput out;
  pugi::xml_node id = doc.child("InitiateMultipartUploadResult").child("UploadId");
  if (id) out.UploadId = id.child_value();
  return out;
}

Result<UploadPartOutput> Client::UploadPart(const Context& ctx, const UploadPartInput& in, const CallOptions& co) {
  Call c{.op = "UploadPart", .method = "PUT", .bucket = in.Bucket, .key = in.Key};
  c.query["partNumber"] = std::to_string(in.PartNumber);
  c.query["uploadId"] = in.UploadId;
  if (in.RequestPayer) c.header.Set("X-Amz-Request-Payer", "requester");
  c.stream = in.Body;
  c.contentLength = in.ContentLength;
  if (!in.Body) c.bytes = std::string();
  CONVOY_ASSIGN_OR_RETURN(auto resp, send(ctx, c, co));
  return UploadPartOutput{headerOpt(resp->header, "ETag")};
}

Error Client::CompleteMultipartUpload(const Context& ctx, const CompleteMultipartUploadInput& in,
                                      const CallOptions& co) {
  Call c{.op = "CompleteMultipartUpload", .method = "POST", .bucket = in.Bucket, .key = in.Key};
  c.query["uploadId"] = in.UploadId;
  if (in.RequestPayer) c.header.Set("X-Amz-Request-Payer", "requester");
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("CompleteMultipartUpload");
  root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  for (const CompletedPart& p : in.Parts) {
    pugi::xml_node part = root.append_child("Part");
    part.append_child("ETag").text().set(p.ETag.c_str());
    part.append_child("PartNumber").text().set(p.PartNumber);
  }
  struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  } w;
  doc.save(w, "", pugi::format_raw);
  c.bytes = std::move(w.out);
  c.header.Set("Content-Type", "application/xml");
  CONVOY_ASSIGN_OR_RETURN(auto resp, send(ctx, c, co));
  // The store may report a failed join inside a 200 reply.
  auto body = http::ReadAll(*resp->Body, 1 << 20);
  if (body && !body->empty()) {
    pugi::xml_document rd;
    if (rd.load_buffer(body->data(), body->size()) && rd.child("Error")) {
      auto d = std::make_shared<S3ErrorDetail>();
      d->StatusCode = resp->StatusCode;
      d->Code = rd.child("Error").child_value("Code");
      d->Message = rd.child("Error").child_value("Message");
      d->RequestID = rd.child("Error").child_value("RequestId");
      return Error::New(convoy::Sprintf("operation error S3: CompleteMultipartUpload, https response error "
                                        "StatusCode=%d, RequestID=%s, Code=%s, Message=%s",
                                        d->StatusCode, d->RequestID, d->Code, d->Message))
          .WithDetail(d);
    }
  }
  return {};
}

Error Client::AbortMultipartUpload(const Context& ctx, const AbortMultipartUploadInput& in, const CallOptions& co) {
  Call c{.op = "AbortMultipartUpload", .method = "DELETE", .bucket = in.Bucket, .key = in.Key};
  c.query["uploadId"] = in.UploadId;
  if (in.RequestPayer) c.header.Set("X-Amz-Request-Payer", "requester");
  auto resp = send(ctx, c, co);
  return resp ? Error{} : resp.error();
}

Result<ListObjectsOutput> Client::ListObjects(const Context& ctx, const ListObjectsInput& in, const CallOptions& co) {
  Call c{.op = "ListObjects", .method = "GET", .bucket = in.Bucket};
  c.query["marker"] = in.Marker;
  if (in.Prefix) c.query["prefix"] = *in.Prefix;
  if (in.Delimiter) c.query["delimiter"] = *in.Delimiter;
  c.query["max-keys"] = std::to_string(in.MaxKeys);
  if (in.EncodingType) c.query["encoding-type"] = *in.EncodingType;
  if (in.RequestPayer) c.header.Set("X-Amz-Request-Payer", "requester");
  CONVOY_ASSIGN_OR_RETURN(auto resp, send(ctx, c, co));
  CONVOY_ASSIGN_OR_RETURN(std::string body, http::ReadAll(*resp->Body, 64 << 20));
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size()))
    return convoy::Unexpected(Error::New("operation error S3: ListObjects, cannot read the reply"));
  pugi::xml_node r = doc.child("ListBucketResult");
  if (!r) return convoy::Unexpected(Error::New("operation error S3: ListObjects, the reply is not a listing"));
  ListObjectsOutput out;
  if (pugi::xml_node n = r.child("Name")) out.Name = n.child_value();
  if (pugi::xml_node t = r.child("IsTruncated")) out.IsTruncated = std::string_view(t.child_value()) == "true";
  if (pugi::xml_node m = r.child("NextMarker")) out.NextMarker = m.child_value();
  for (pugi::xml_node o : r.children("Contents")) {
    ListedObject e;
    if (pugi::xml_node k = o.child("Key")) e.Key = k.child_value();
    e.Size = o.child("Size").text().as_llong(0);
    if (pugi::xml_node t = o.child("ETag")) e.ETag = t.child_value();
    e.LastModified = parseISOTime(o.child_value("LastModified"));
    if (pugi::xml_node s = o.child("StorageClass")) e.StorageClass = s.child_value();
    out.Contents.push_back(std::move(e));
  }
  for (pugi::xml_node p : r.children("CommonPrefixes")) out.CommonPrefixes.emplace_back(p.child_value("Prefix"));
  return out;
}

Result<std::string> Client::presign(const Context& ctx, const std::string& method, const std::string& bucket,
                                    const std::string& key, std::map<std::string, std::string> query,
                                    convoy::Duration expires) {
  if (host_.empty()) return convoy::Unexpected(Error::New("s3: invalid endpoint \"" + opts_.endpoint + "\""));
  Credentials creds;
  if (opts_.credentials) {
    CONVOY_ASSIGN_OR_RETURN(creds, opts_.credentials(ctx));
  }
  const bool vhost = !opts_.usePathStyle && UseVirtualHost(bucket, host_, scheme_);
  auth::Request sreq;
  sreq.Method = method;
  sreq.Host = vhost ? bucket + "." + host_ : host_;
  sreq.Path = basePath_ + (vhost ? "" : "/" + bucket) + "/" + key;
  for (const auto& [k, v] : query) sreq.Query[k].push_back(v);
  auto c = std::make_shared<auth::StaticCredentials>(
      auth::Credential{creds.AccessKeyID, creds.SecretAccessKey, creds.SessionToken});
  auth::S3SignerV4 signer(c, opts_.region);
  if (opts_.now) signer.WithNow(opts_.now);
  for (const auto& [k, vs] : signer.Presign(sreq, expires)) query[k] = vs.front();
  return scheme_ + "://" + sreq.Host + auth::encodePath(sreq.Path) + "?" + queryString(query);
}

Result<std::string> Client::PresignGetObject(const Context& ctx, const std::string& bucket, const std::string& key,
                                             convoy::Duration expires) {
  return presign(ctx, "GET", bucket, key, {}, expires);
}

Result<std::string> Client::PresignPutObject(const Context& ctx, const std::string& bucket, const std::string& key,
                                             convoy::Duration expires) {
  return presign(ctx, "PUT", bucket, key, {}, expires);
}

Result<std::string> Client::PresignUploadPart(const Context& ctx, const std::string& bucket, const std::string& key,
                                              int32_t partNumber, const std::string& uploadId,
                                              convoy::Duration expires) {
  return presign(ctx, "PUT", bucket, key, {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}},
                 expires);
}

}  // namespace objstore::s3
