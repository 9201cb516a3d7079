#include "api/noxv4_operator.h"

#include "api/list_multi_prefix.h"
#include "api/noxv4_calls.h"
#include "api/op_log.h"
#include "api/scanner.h"
#include "common/credentials.h"
#include "common/edition/edition.h"
#include "lib/objstore/v2/buckets.h"
#include "lib/objstore/v2/listing.h"
#include "lib/objstore/v2/presign.h"
#include "lib/platform/timefmt.h"

namespace convoy::api {
namespace {

// The rotating credentials of the endpoint record, read at every signature.
class providerCredentials final : public nox::Credentials {
 public:
  explicit providerCredentials(std::shared_ptr<common::CredentialsProvider> p) : p_(std::move(p)) {}
  nox::Credential GetCredential() const override {
    common::Credential c = p_->Credential();
    return nox::Credential{c.AccessKeyID, c.AccessKeySecret, c.SecurityToken};
  }

 private:
  std::shared_ptr<common::CredentialsProvider> p_;
};

std::shared_ptr<const nox::Credentials> credentialsOf(const BucketInfo& info) {
  return std::make_shared<providerCredentials>(common::NewCredentialsProvider(
      info.Accesskey, info.Secretkey, info.RoleXrn, info.SecurityToken, info.ConvoyServiceAk, info.ConvoyServiceSK,
      info.IAMHost));
}

bool hasSuffix(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), std::string::npos, suffix) == 0;
}

// The listed modification time: RFC 3339, the zero time for an empty text.
Result<TimePoint> listedMtime(const std::string& text) {
  if (text.empty()) return TimePoint{};
  return ParseTime(kRFC3339, text);
}

// Only "response-origin-last-modified" of the listed user metadata is kept.
MetaMap listedUserMeta(const nox::ListedObject& o) {
  MetaMap m;
  std::string v;
  if (o.Meta) {
    auto [got, ok] = o.Meta->Get("response-origin-last-modified");
    if (ok) v = got;
  }
  m["response-origin-last-modified"] = v;
  return m;
}

}  // namespace

std::unique_ptr<Noxv4Operator> NewNoxv4Operator(const BucketInfo& info,
                                                const std::shared_ptr<server::model::ScannerInfo>& scanner) {
  std::unique_ptr<Noxv4Operator> op(new Noxv4Operator());
  std::shared_ptr<http::Dialer> dialer;
  if (info.HostConvs) {
    op->hostResolver_ = NewCustomHostResolver(HostMap(info.HostConvs->begin(), info.HostConvs->end()));
    dialer = op->hostResolver_;
  }
  op->transport_ = NewHTTPTransport(info.HTTPProxy, dialer);
  if (!op->transport_) {
    opLog("warn", "[noxV4]new client failed, info: %+v, err: %s", info, "the proxy does not parse");
    return nullptr;
  }
  std::string endpoint = info.Endpoint;
  if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://")) endpoint = "http://" + endpoint;

  // The client sends through the operator's transport, so proxy changes and
  // the private-link dialer act on every store call.
  std::shared_ptr<http::Client> sender(op->transport_, &op->transport_->Client());
  auto client = nox::NewClient(endpoint, {nox::WithRegion(info.Region), nox::WithUserAgentSuffix(common::GetUASuffix()),
                                          nox::WithCredentials(credentialsOf(info)), nox::WithHTTPTransport(sender)});
  if (!client) {
    opLog("warn", "[noxV4]new client failed, info: %+v, err: %s", info, client.error().Text());
    return nullptr;
  }
  if (!*client) {
    opLog("warn", "[noxV4]new client failed, info: %+v", info);
    return nullptr;
  }
  op->client_ = std::move(*client);
  auto bucket = nox::Bucket::New(*op->client_, info.Name);
  if (!bucket) {
    opLog("warn", "[noxV4]new bucket handler failed, info: %+v, err: %s", info, bucket.error().Text());
    return nullptr;
  }
  op->info_ = info;
  op->fileBktScan_.store(info.FileBktScan);
  op->bktHandler_.emplace(*bucket);
  op->scanner_ = NewScanner(op.get(), scanner);
  return op;
}

void Noxv4Operator::ModifyHostConv(const std::string& host, const std::vector<std::string>& addrs) {
  if (hostResolver_) hostResolver_->EditHost(host, addrs);
}

OpResult<RespHeadBucket> Noxv4Operator::HeadBucket(const ReqHeadBucket& req) {
  Error final;
  noxv4::OpTimer timer("HeadBucket", req.Bucket, &final);
  std::optional<nox::HeadBucketOutput> reply;
  final = common::Retry(noxv4::retryOf(req.Retry), [&]() -> Error {
    auto out = nox::HeadBucket(*client_, Background(), req.Bucket);
    const Error err = out ? Error{} : out.error();
    noxv4::emitAttempt("HeadBucket", req.Bucket, err);
    if (err) return Errorf("[noxV4]head bucket failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(err), err.Text());
    reply = std::move(*out);
    return {};
  });
  if (final) {
    opLog("warn", "%s", final.Text());
    return OpFail(ErrUndefined, final);
  }
  return RespHeadBucket{reply->Header.Get("X-Nox-Bucket-Type")};
}

OpResult<RespListObjects> Noxv4Operator::ListObjects(ReqListObjects& req) {
  return listMultiPrefix(req, [this](ReqListObjects& r) { return ListObjectsWithOnePrefix(r); });
}

OpResult<RespListObjects> Noxv4Operator::ListObjectsWithOnePrefix(ReqListObjects& req) {
  if (fileBktScan_.load()) {
    opLog("debug", "ListObjectsWithOnePrefix fileBktScan");
    return ListObjectsOfFileBucket(req, [this](const std::string& level, const std::string& marker, int32_t count,
                                               const ReqListObjects& r) {
      return deepScanList(level, marker, count, r);
    });
  }
  if (scanner_ && !req.SkipOpScannerList) return scanner_->ListObjects(req);
  return pagedList(req);
}

OpResult<RespListObjects> Noxv4Operator::pagedList(const ReqListObjects& req) {
  Error final;
  noxv4::OpTimer timer("ListObjects", req.Bucket, &final);
  RespListObjects resp;
  std::string marker = req.Marker;
  const std::string prefix = req.Prefix.value_or("");
  while (true) {
    nox::ListObjectsInput in{.Prefix = prefix,
                             .Delimiter = "",
                             .Marker = marker,
                             .MaxKeys = req.MaxKeys,
                             .EncodingType = "",
                             .FetchMeta = req.FetchMeta};
    std::optional<nox::ListObjectsOutput> page;
    final = common::Retry(noxv4::retryOf(req.Retry), [&]() -> Error {
      auto out = nox::ListObjects(*bktHandler_, Background(), in);
      const Error err = out ? Error{} : out.error();
      noxv4::emitAttempt("ListObjects", req.Bucket, err);
      if (err) {
        return Errorf("[noxV4]list objects failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(err), err.Text());
      }
      page = std::move(*out);
      return {};
    });
    if (final) return OpFail(ErrUndefined, final);
    resp.NextMarker = page->NextMarker;
    resp.IsTruncated = page->IsTruncated;
    for (const nox::ListedObject& o : page->Contents) {
      if (req.Suffix && !req.Suffix->empty() && !hasSuffix(o.Key, *req.Suffix)) continue;
      auto mtime = listedMtime(o.LastModified);
      if (!mtime) {
        opLog("warn", "[noxV4]parse mtime %s failed, req: %+v, err: %s", o.LastModified, req, mtime.error().Text());
        final = mtime.error();
        return OpFail(ErrUndefined, final);
      }
      if (req.BeginTime && *req.BeginTime != TimePoint{} && *mtime < *req.BeginTime) continue;
      if (req.EndTime && *req.EndTime != TimePoint{} && *mtime > *req.EndTime) continue;
      ObjectEntry e;
      e.Key = o.Key;
      e.Size = o.Size;
      e.Etag = o.ETag;
      e.Mtime = *mtime;
      e.UserMeta = listedUserMeta(o);
      resp.Keys.push_back(std::move(e));
    }
    if (static_cast<int64_t>(resp.Keys.size()) >= req.MaxKeys || page->Contents.empty() || !page->IsTruncated) break;
    marker = page->Contents.back().Key;
    if (!page->NextMarker.empty()) marker = page->NextMarker;
  }
  return resp;
}

OpResult<fbLevelPage> Noxv4Operator::deepScanList(const std::string& level, const std::string& marker, int32_t count,
                                                  const ReqListObjects& req) {
  Error final;
  noxv4::OpTimer timer("ListObjects", req.Bucket, &final);
  nox::ListObjectsInput in{.Prefix = level,
                           .Delimiter = "/",
                           .Marker = marker,
                           .MaxKeys = count,
                           .EncodingType = "",
                           .FetchMeta = req.FetchMeta};
  std::optional<nox::ListObjectsOutput> page;
  final = common::Retry(noxv4::retryOf(req.Retry), [&]() -> Error {
    auto out = nox::ListObjects(*bktHandler_, Background(), in);
    const Error err = out ? Error{} : out.error();
    noxv4::emitAttempt("ListObjects", req.Bucket, err);
    if (err) {
      return Errorf("[noxV4]list objects failed, req: %+v, req_id:%s, err: %s", req, nox::RequestID(err), err.Text());
    }
    page = std::move(*out);
    return {};
  });
  if (final || !page) {
    opLog("error", "list obj resp = nil or resp.Name = nil");
    return OpFail(ErrUndefined, final);
  }
  fbLevelPage out;
  out.truncated = page->IsTruncated;
  out.nextMarker = page->NextMarker;
  for (const nox::ListedCommonPrefix& p : page->CommonPrefixes) {
    // A prefix at or before the marker was walked already: a store repeats
    // it after a marker inside it, and the walk would go round it forever.
    if (!p.Prefix.empty() && p.Prefix > level && (marker.empty() || p.Prefix > marker)) {
      out.entries.push_back({ObjectEntry{.Key = p.Prefix}, true});
    }
  }
  for (const nox::ListedObject& o : page->Contents) {
    auto mtime = listedMtime(o.LastModified);
    if (!mtime) {
      opLog("warn", "[noxV4]parse mtime %s failed, req: %+v, err: %s", o.LastModified, req, mtime.error().Text());
      final = mtime.error();
      return OpFail(ErrUndefined, final);
    }
    ObjectEntry e;
    e.Key = o.Key;
    e.Size = o.Size;
    e.Etag = o.ETag;
    e.Mtime = *mtime;
    e.UserMeta = listedUserMeta(o);
    out.entries.push_back({std::move(e), false});
  }
  return out;
}

std::unique_ptr<Noxv4PreSignClient> NewNoxv4PreSignClient(const BucketInfo& info) {
  auto client = nox::NewClientV2(info.Endpoint, {nox::WithRegion(info.Region),
                                                 nox::WithUserAgentSuffix(common::GetUASuffix()),
                                                 nox::WithCredentials(credentialsOf(info))});
  if (!client || !*client) {
    opLog("error", "[noxV4]new presign client, err: %s", client ? std::string("no client") : client.error().Text());
    return nullptr;
  }
  std::unique_ptr<Noxv4PreSignClient> c(new Noxv4PreSignClient());
  c->preSignClient_ = std::move(*client);
  return c;
}

Result<std::string> Noxv4PreSignClient::sign(const std::string& method, const PreSignInput& in) const {
  nox::PreSignedURLInput p;
  p.HTTPMethod = method;
  p.Bucket = in.Bucket;
  p.Key = in.Key;
  p.Expires = Expires;
  CONVOY_ASSIGN_OR_RETURN(nox::PreSignedURLOutput out, nox::PreSignedURL(*preSignClient_, p));
  return out.SignedUrl;
}

Result<std::string> Noxv4PreSignClient::PreSignGetObject(const Context&, const PreSignInput& in) {
  return sign("GET", in);
}

Result<std::string> Noxv4PreSignClient::PreSignPutObject(const Context&, const PreSignInput& in) {
  return sign("PUT", in);
}

Result<std::string> Noxv4PreSignClient::PreSignUploadPart(const Context&, const PreSignInput&) {
  return Unexpected(Error::New("unspport PreSignUploadPart"));
}

}  // namespace convoy::api
