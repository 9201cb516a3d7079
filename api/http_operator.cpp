#include "api/http_operator.h"

#include <algorithm>
#include <cctype>

#include "api/http_header.h"
#include "api/op_log.h"
#include "api/scanner.h"
#include "common/edition/edition.h"
#include "common/enums.h"
#include "common/errors.h"
#include "common/http_body.h"
#include "common/metrics_client.h"
#include "common/status_code.h"

namespace convoy::api {
namespace {

struct URLParts {
  std::string prefix;  // "scheme://" and any user information
  std::string host;    // host[:port]
  std::string rest;    // path, query, fragment
};

Result<URLParts> splitURL(const std::string& raw) {
  CONVOY_ASSIGN_OR_RETURN(ParsedURL u, ParseURL(raw));
  if (u.scheme.empty() || u.host.empty()) return Unexpected(Error::New("parse \"" + raw + "\": missing host"));
  const size_t start = raw.find("//") + 2;
  size_t end = raw.find_first_of("/?#", start);
  if (end == std::string::npos) end = raw.size();
  const std::string authority = raw.substr(start, end - start);
  const size_t at = authority.rfind('@');
  URLParts p;
  p.prefix = raw.substr(0, start) + (at == std::string::npos ? "" : authority.substr(0, at + 1));
  p.host = at == std::string::npos ? authority : authority.substr(at + 1);
  p.rest = raw.substr(end);
  return p;
}

// The host without a port ("[::1]:80" -> "[::1]").
std::string stripPort(const std::string& host) {
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos || host.find(':') != colon) return host;
  return host.substr(0, colon);
}

class URLBody final : public ReadCloser {
 public:
  explicit URLBody(std::unique_ptr<http::ResponseBody> b) : b_(std::move(b)) {}
  Result<size_t> Read(std::span<char> buf) override { return b_ ? b_->Read(buf) : Result<size_t>(size_t{0}); }
  void Close() override {
    if (b_) b_->Close();
  }

 private:
  std::unique_ptr<http::ResponseBody> b_;
};

void emitTimer(std::chrono::steady_clock::time_point start, const std::string& op, const std::string& bucket,
               const std::string& status, const std::string& protocol) {
  auto m = common::GetMetricsClientV2();
  if (!m) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  m->EmitTimer("operator.api.timeConsuming.ms", static_cast<double>(ms.count()),
               {{"op", op}, {"bucket", bucket}, {"status_code", status}, {"protocol", protocol}});
}

common::HttpReplyMeta metaOf(const http::Response& r) {
  common::HttpReplyMeta m{r.Proto, r.ContentLength, {}};
  if (const auto* te = r.header.Values("Transfer-Encoding")) {
    for (const std::string& v : *te) {
      size_t i = 0;
      while (i <= v.size()) {
        size_t j = v.find(',', i);
        if (j == std::string::npos) j = v.size();
        std::string part = v.substr(i, j - i);
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        if (!part.empty()) m.TransferEncoding.push_back(part);
        i = j + 1;
      }
    }
  }
  return m;
}

Error skipBytes(http::Reader& r, int64_t n) {
  char buf[64 * 1024];
  while (n > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(n, sizeof buf));
    CONVOY_ASSIGN_OR_RETURN(size_t got, r.Read(std::span<char>(buf, want)));
    if (got == 0) return Error::New("the body ended before the asked offset");
    n -= static_cast<int64_t>(got);
  }
  return {};
}

}  // namespace

std::unique_ptr<httpOperator> NewHTTPOperator(const BucketInfo& info,
                                              std::shared_ptr<server::model::ScannerInfo> scanner) {
  std::unique_ptr<httpOperator> op(new httpOperator());
  std::shared_ptr<http::Dialer> dialer;
  if (info.HostConvs) {
    HostMap map(info.HostConvs->begin(), info.HostConvs->end());
    if (info.Proto == static_cast<int64_t>(common::ProtoVersion::Url) && info.HijackReqIp && info.HijackReqPort) {
      op->hostResolver_ = NewCustomHostResolverV2(std::move(map));
    } else {
      op->hostResolver_ = NewCustomHostResolver(std::move(map));
    }
    dialer = op->hostResolver_;
  }
  op->transport_ = NewHTTPTransport(info.HTTPProxy, dialer);
  if (!op->transport_) return nullptr;
  op->hijackReqIp_ = info.HijackReqIp;
  op->hijackReqPort_ = info.HijackReqPort;
  if (!scanner) scanner = server::model::NewDefaultURLScannerInfo(info.Name, info.Region);
  if (scanner->Type == common::ScannerType::NoneScan) scanner->Type = common::ScannerType::TableScan;
  op->scanner_ = NewScanner(op.get(), scanner);
  if (!op->scanner_) {
    opLog("error", "NewHTTPOperator failed, scanner is not initialized");
    return nullptr;
  }
  return op;
}

std::unique_ptr<httpOperator> NewSimpleHTTPOperator() {
  std::unique_ptr<httpOperator> op(new httpOperator());
  op->transport_ = NewHTTPTransport(std::nullopt);
  return op;
}

std::string httpOperator::getHost(const std::string& host) const {
  if (!hijackReqIp_ || !hijackReqPort_) return host;
  // A port the URL already names is replaced, never followed by a second.
  return stripPort(host) + ":" + std::to_string(*hijackReqPort_);
}

void httpOperator::ModifyHostConv(const std::string& host, const std::vector<std::string>& addrs) {
  if (hostResolver_) hostResolver_->EditHost(host, addrs);
}

OpResult<RespHeadBucket> httpOperator::HeadBucket(const ReqHeadBucket& req) {
  const auto start = std::chrono::steady_clock::now();
  const std::string protocol = common::IsToolMode() ? "Posix" : "noxV4";
  if (!scanner_) {
    emitTimer(start, "HeadBucket", req.Bucket, "unknown", protocol);
    return OpFail(ErrUnsupportedFunction, ErrUnsupportedFunction);
  }
  auto r = scanner_->HeadBucket(req);
  emitTimer(start, "HeadBucket", req.Bucket, common::GetStatusCodeFromError(r ? Error{} : r.error().RawErr), protocol);
  return r;
}

OpResult<RespListObjects> httpOperator::ListObjects(ReqListObjects& req) {
  if (!scanner_) return OpFail(ErrUnsupportedFunction, ErrUnsupportedFunction);
  return scanner_->ListObjects(req);
}

OpResult<RespHeadObject> httpOperator::HeadObject(const ReqHeadObject& req) {
  const auto start = std::chrono::steady_clock::now();
  Error last;
  std::string protocol = "HTTP";
  std::unique_ptr<http::Response> reply;
  struct Exit {
    std::function<void()> fn;
    ~Exit() { fn(); }
  } onExit{[&] {
    if (reply && reply->Body) reply->Body->Close();
    emitTimer(start, "HeadObject", req.Bucket, common::GetStatusCodeFromError(last), protocol);
  }};

  auto parts = splitURL(req.Key);
  if (!parts) {
    last = parts.error();
    opLog("error", "head object failed, invalid url format, key=%s err=%s", req.Key, last.Text());
    return OpFail(ErrUndefined, last);
  }
  const std::string host = getHost(parts->host);
  const std::string url = parts->prefix + host + parts->rest;
  auto count = [&](const char* method) {
    if (auto m = common::GetMetricsClientV2())
      m->EmitCounter("operator.url.head", 1, {{"op", "HeadObject"}, {"bucket", req.Bucket}, {"method", method}});
  };
  auto newRequest = [&](const char* method) {
    http::Request r;
    r.method = method;
    r.url = url;
    r.header.Set("Host", host);
    r.header.Set("Accept-Encoding", "identity");
    return r;
  };

  auto [headCtx, cancelHead] = WithTimeout(Background(), headTimeout);
  auto head = transport_->RoundTrip(headCtx, newRequest("HEAD"));
  count("HEAD");
  bool ok = false;
  if (!head) {
    last = head.error();
    opLog("error", "head object failed, key=%s err=%s", req.Key, last.Text());
  } else {
    reply = std::move(*head);
    protocol = reply->Proto;
    last = {};
    if (reply->StatusCode == 200) {
      ok = true;
    } else {
      opLog("debug", "head invalid status code %d, key=%s", reply->StatusCode, req.Key);
      last = Errorf("head invalid status code %d, key=%s", reply->StatusCode, req.Key);
    }
  }
  cancelHead();
  // The GET's time limit lasts until this operation returns.
  auto getCtx = WithTimeout(Background(), std::chrono::seconds(req.URLGetTimeoutSec > 0 ? req.URLGetTimeoutSec : 60));
  if (!ok) {
    if (reply && reply->Body) reply->Body->Close();
    reply.reset();
    auto get = transport_->RoundTrip(getCtx.ctx, newRequest("GET"));
    count("GET");
    opLog("info", "key %s use get method", req.Key);
    if (!get) {
      last = get.error();
      protocol = "HTTP";
      opLog("error", "head object failed, key=%s err=%s", req.Key, last.Text());
      getCtx.cancel();
      return OpFail(ErrUndefined, last);
    }
    reply = std::move(*get);
    protocol = reply->Proto;
    if (reply->StatusCode != 200) {
      opLog("debug", "head invalid status code %d, key=%s", reply->StatusCode, req.Key);
      last = Errorf("head invalid status code %d, key=%s", reply->StatusCode, req.Key);
      reply->Body->Close();
      getCtx.cancel();
      return OpFail(ErrUndefined, last);
    }
    last = {};
  }
  RespHeadObject resp;
  std::string ranges = reply->header.Get("Accept-Ranges");
  std::transform(ranges.begin(), ranges.end(), ranges.begin(), [](unsigned char c) { return std::tolower(c); });
  resp.URLSupportRange = ranges == "bytes";
  resp.ContentLength = reply->ContentLength;
  resp.HttpStandardHeader = getHttpHeader(reply->header);
  for (const auto& [name, values] : reply->header) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("crc64ecma") != std::string::npos && !values.empty()) {
      resp.Crc64 = values.front();
      break;
    }
  }
  if (reply->Body) reply->Body->Close();
  reply.reset();
  getCtx.cancel();
  return resp;
}

OpResult<RespGetObject> httpOperator::GetObject(const ReqGetObject& req) {
  const auto start = std::chrono::steady_clock::now();
  Error last;
  std::string protocol = "HTTP";
  struct Exit {
    std::function<void()> fn;
    ~Exit() { fn(); }
  } onExit{[&] { emitTimer(start, "GetObject", req.Bucket, common::GetStatusCodeFromError(last), protocol); }};

  auto parts = splitURL(req.Key);
  if (!parts) {
    last = parts.error();
    opLog("error", "get object failed, invalid url format, key=%s err=%s", req.Key, last.Text());
    return OpFail(ErrUndefined, last);
  }
  const std::string host = getHost(parts->host);
  http::Request r;
  r.method = "GET";
  r.url = parts->prefix + host + parts->rest;
  r.header.Set("Host", host);
  r.header.Set("Accept-Encoding", "identity");
  const bool ranged = req.Offset >= 0 && req.Length > 0 && req.URLUseRange;
  if (ranged) r.header.Set("Range", "bytes=" + std::to_string(req.Offset) + "-" + std::to_string(req.Offset + req.Length));
  auto got = transport_->RoundTrip(Background(), std::move(r));
  if (!got) {
    last = got.error();
    opLog("error", "get object failed, key=%s err=%s", req.Key, last.Text());
    return OpFail(ErrUndefined, last);
  }
  std::unique_ptr<http::Response> reply = std::move(*got);
  protocol = reply->Proto;
  if (reply->StatusCode != 200 && reply->StatusCode != 206) {
    opLog("error", "get invalid status code %d, key=%s", reply->StatusCode, req.Key);
    reply->Body->Close();
    return OpFail(ErrUndefined, ErrUndefined);
  }
  int64_t length = reply->ContentLength;
  // A server that ignores the range sends the whole content with 200: its
  // first Offset bytes are skipped so the body still starts at Offset.
  if (ranged && reply->StatusCode == 200 && req.Offset > 0) {
    if (Error e = skipBytes(*reply->Body, req.Offset)) {
      reply->Body->Close();
      Error raw = Errorf("get object failed, key=%s err=the server ignored the range: %s", req.Key, e.Text());
      opLog("error", "%s", raw.Text());
      return OpFail(ErrUndefined, raw);
    }
    if (length >= 0) length -= req.Offset;
  }
  const common::HttpReplyMeta meta = metaOf(*reply);
  RespGetObject resp;
  resp.ContentLength = length;
  resp.Body = std::make_unique<URLBody>(std::move(reply->Body));
  if (common::IsChunkedEncoding(meta) || (common::GetContentLength(meta) > kURLStreamAbove && !req.URLUseRange)) {
    auto shared = std::make_shared<RespGetObject>(std::move(resp));
    return std::unexpected(WrapError{ErrNeedToHandle, common::ErrUnsupportedTransferEncoding, shared});
  }
  return resp;
}

OpResult<RespListParts> httpOperator::ListParts(const ReqListParts&) {
  return OpFail(ErrUnsupportedFunction, ErrUnsupportedFunction);
}
OpResult<RespPutObject> httpOperator::PutObject(const ReqPutObject&) {
  return OpFail(ErrUnsupportedFunction, ErrUnsupportedFunction);
}
OpResult<RespDeleteObject> httpOperator::DeleteObject(const ReqDeleteObject&) {
  return OpFail(ErrUnsupportedFunction, ErrUnsupportedFunction);
}
OpResult<RespCreateUpload> httpOperator::CreateUpload(const ReqCreateUpload&) {
  return OpFail(ErrUnsupportedFunction, ErrUnsupportedFunction);
}
OpResult<RespUploadPart> httpOperator::UploadPart(const ReqUploadPart&) {
  return OpFail(ErrUnsupportedFunction, ErrUnsupportedFunction);
}
OpResult<RespCompleteUpload> httpOperator::CompleteUpload(const ReqCompleteUpload&) {
  return OpFail(ErrUnsupportedFunction, ErrUnsupportedFunction);
}
OpResult<RespAbortUpload> httpOperator::AbortUpload(const ReqAbortUpload&) {
  return OpFail(ErrUnsupportedFunction, ErrUnsupportedFunction);
}

}  // namespace convoy::api
