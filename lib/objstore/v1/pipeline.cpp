// The request pipeline of the v1 client: URIs, bodies, options, the timeout
// announcement, identity headers, signing, sending with a timing probe,
// tracing, logging and the decoding of error replies.
#include <algorithm>

#include "lib/objstore/auth/canonical.h"
#include "lib/objstore/v1/client.h"
#include "lib/objstore/v1/wayfind.h"
#include "lib/platform/duration.h"
#include "lib/platform/format.h"

namespace objstore::v1 {
namespace {

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plusSpace` also turns '+' into a space (query form).
std::string unescape(std::string_view s, bool plusSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexVal(s[i + 1]) >= 0 && hexVal(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2])));
      i += 2;
    } else if (plusSpace && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct UrlParts {
  std::string host, path, rawQuery;
};

UrlParts parts(const std::string& url) {
  UrlParts p;
  const size_t s = url.find("://");
  const size_t hs = s == std::string::npos ? 0 : s + 3;
  const size_t he = url.find_first_of("/?#", hs);
  p.host = url.substr(hs, he == std::string::npos ? std::string::npos : he - hs);
  if (he == std::string::npos) return p;
  const size_t q = url.find('?', he);
  const size_t f = url.find('#', he);
  const size_t pathEnd = std::min(q, f);
  p.path = url.substr(he, pathEnd == std::string::npos ? std::string::npos : pathEnd - he);
  if (q != std::string::npos && (f == std::string::npos || q < f)) {
    p.rawQuery = url.substr(q + 1, f == std::string::npos ? std::string::npos : f - q - 1);
  }
  return p;
}

objstore::auth::Values parseQuery(std::string_view raw) {
  objstore::auth::Values out;
  while (!raw.empty()) {
    const size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string k = unescape(pair.substr(0, eq), true);
    std::string v = eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1), true);
    out[k].push_back(std::move(v));
  }
  return out;
}

// Reads at most `left` bytes of a borrowed stream.
class CappedReader final : public convoy::http::Reader {
 public:
  CappedReader(convoy::http::Reader* r, int64_t n) : r_(r), left_(n) {}
  convoy::Result<size_t> Read(std::span<char> buf) override {
    if (!r_ || left_ <= 0) return size_t{0};
    if (static_cast<int64_t>(buf.size()) > left_) buf = buf.first(static_cast<size_t>(left_));
    CONVOY_ASSIGN_OR_RETURN(size_t n, r_->Read(buf));
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  convoy::http::Reader* r_;
  int64_t left_;
};

bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

convoy::Result<size_t> LimitedReader::Read(std::span<char> buf) {
  if (!R || N <= 0) return size_t{0};
  if (static_cast<int64_t>(buf.size()) > N) buf = buf.first(static_cast<size_t>(N));
  CONVOY_ASSIGN_OR_RETURN(size_t n, R->Read(buf));
  N -= static_cast<int64_t>(n);
  return n;
}

std::string Nox::nodeHost() const { return wayfindNodeHost(wayfind_, snapshot()); }

options Nox::snapshot() const {
  std::shared_lock lk(stateMu_);
  return opts_;
}

std::string Nox::makeURI(const std::string& key) const {
  const std::string scheme = opts_.Protocol + "://";
  const std::string bucket = BucketName();
  const std::string ekey = objstore::auth::URIEncode(key, false);
  const std::string& ep = opts_.Endpoint;
  if (!ep.empty() && isEndpointValidDomain(ep)) {
    return key.empty() ? scheme + bucket + "." + ep : scheme + bucket + "." + ep + "/" + ekey;
  }
  const std::string host = ep.empty() ? nodeHost() : ep;
  std::string uri = scheme + host + "/" + bucket;
  if (!key.empty()) uri += "/" + ekey;
  return uri;
}

std::string Nox::makeURIWithoutBkt() const {
  const std::string scheme = opts_.Protocol + "://";
  return opts_.Endpoint.empty() ? scheme + nodeHost() + "/" : scheme + opts_.Endpoint + "/";
}

std::string Nox::pathStyle(const std::string& bucket, const std::string& key) {
  return key.empty() ? "/" + bucket : "/" + bucket + "/" + key;
}

convoy::Result<Nox::Req> Nox::newRequest(std::string method, std::string url) {
  if (method.empty()) method = "GET";
  if (!std::all_of(method.begin(), method.end(), isTokenChar)) {
    return convoy::Unexpected(convoy::Errorf("net/http: invalid method %q", method));
  }
  const size_t s = url.find("://");
  if (s == std::string::npos || s == 0) {
    return convoy::Unexpected(convoy::Errorf("parse %q: missing protocol scheme", url));
  }
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f || c == ' ') {
      return convoy::Unexpected(convoy::Errorf("parse %q: invalid character in URL", url));
    }
  }
  Req r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.host = parts(r.url).host;
  if (r.host.empty()) return convoy::Unexpected(convoy::Errorf("parse %q: missing host", r.url));
  return r;
}

void Nox::copyHeader(convoy::http::Header& dst, const convoy::http::Header& src) {
  for (const auto& [name, values] : src) {
    dst.Del(name);
    for (const auto& v : values) dst.Add(name, v);
  }
}

convoy::Result<convoy::http::Header> Nox::signatureHeader(const std::string& method, const std::string& host,
                                                          const std::string& path,
                                                          const objstore::auth::Values& query,
                                                          const convoy::http::Header& header,
                                                          convoy::Duration ttl) const {
  objstore::auth::v1::SignParams p;
  p.Method = method;
  p.Host = host;
  p.Path = path;
  p.Query = query;
  p.Header = header;
  p.TTL = ttl;
  p.Name = opts_.SignName;
  p.IsCopy = false;
  return signer()->SignHeader(p);
}

convoy::Result<convoy::http::Header> Nox::signatureCopyHeader(const std::string& method, const std::string& host,
                                                              const std::string& path, const CredentialsPtr& creds,
                                                              convoy::Duration ttl) const {
  SignerPtr s = makeSigner(opts_.signVersion, creds);
  objstore::auth::v1::SignParams p;
  p.Method = method;
  p.Host = host;
  p.Path = path;
  p.TTL = ttl;
  p.Name = opts_.SignName;
  p.IsCopy = true;
  return s->SignHeader(p);
}

convoy::Result<Nox::ReplyPtr> Nox::doReq(const convoy::Context& ctx, const std::string& method,
                                         const std::string& key, Body* body, const std::string& traceName,
                                         const ObjOptions& opts) {
  const std::string uri = getURLByOption(makeURI(key), opts);
  CONVOY_ASSIGN_OR_RETURN(Req req, newRequest(method, uri));
  if (body) {
    if (const auto* lim = dynamic_cast<const LimitedReader*>(body->r); lim && lim->N < body->n) {
      return convoy::Unexpected(convoy::Error::New("unexpected EOF"));
    }
    std::unique_ptr<convoy::http::Reader> r =
        body->owned ? std::move(body->owned)
                    : (body->r ? std::make_unique<CappedReader>(body->r, body->n) : nullptr);
    req.body = std::move(r);
    req.contentLength = body->n;
    req.rewind = body->rewind;
  }
  CONVOY_TRY(handleOptions(req.header, opts));
  auto reply = doHttpReqTrace(ctx, key, req, traceName);
  if (reply) {
    auto sink = findOption(opts, kResponseHeaderOption, std::any{});
    if (sink) {
      if (auto* const* h = std::any_cast<convoy::http::Header*>(&*sink); h && *h) **h = (*reply)->header;
    }
  }
  return reply;
}

convoy::Result<Nox::ReplyPtr> Nox::doHttpReqTrace(const convoy::Context& ctx, const std::string& key, Req& req,
                                                  const std::string& traceName) {
  auto span = orvtTrace_.doBefore(ctx);
  const int64_t declared = std::max<int64_t>(req.contentLength, 0);
  auto reply = doHttpReq(ctx, key, req);
  orvtTrace_.doAfter(span, reply ? convoy::Error{} : reply.error(), req.host, traceName, declared,
                     reply ? reply->get() : nullptr);
  return reply;
}

convoy::Result<Nox::ReplyPtr> Nox::doHttpReq(const convoy::Context& ctx, const std::string& key, Req& req) {
  // Announce how long the caller waits.
  convoy::Duration timeout = std::chrono::seconds(10);
  if (auto dl = ctx.Deadline()) timeout = *dl - ctx.GetClock().Now();
  {
    const size_t q = req.url.find('?');
    std::string add = "timeout=" + QueryEscape(convoy::FormatDuration(timeout));
    if (q == std::string::npos) {
      req.url += "?" + add;
    } else if (q + 1 == req.url.size()) {
      req.url += add;
    } else {
      req.url += "&" + add;
    }
  }
  const UrlParts u = parts(req.url);
  std::string signPath;
  if (!opts_.Endpoint.empty() && isEndpointValidDomain(opts_.Endpoint) && !opts_.TobEnv) {
    signPath = pathStyle(BucketName(), key);
  } else {
    signPath = unescape(u.path, false);
  }
  req.header.Set("User-Agent", userAgent());
  req.header.Set("X-Nox-Remote-MONIKER", opts_.RemoteMONIKER);
  const objstore::auth::Values query = parseQuery(u.rawQuery);
  CONVOY_ASSIGN_OR_RETURN(auto sig, signatureHeader(req.method, u.host, signPath, query, req.header,
                                                    std::chrono::seconds(3600)));
  copyHeader(req.header, sig);

  auto probe = std::make_shared<ConnProbe>();
  const convoy::Context bound = convoy::WithValue(ctx, kConnProbeKey, probe);
  convoy::http::Request hr;
  hr.method = req.method;
  hr.url = req.url;
  hr.header = req.header;
  hr.body = std::move(req.body);
  hr.contentLength = req.contentLength;
  auto resp = httpClient_->Do(bound, std::move(hr), req.rewind);
  if (!resp) {
    const std::string host = probe->connected ? probe->remoteAddr : req.host;
    return convoy::Unexpected(convoy::Errorf("%v: Host: %v, GotConn Consume: %v, GotFirstResponseByte: %v",
                                             resp.error().Text(), host,
                                             convoy::FormatDuration(probe->gotConn),
                                             convoy::FormatDuration(convoy::Duration{0})));
  }
  ReplyPtr reply = std::move(*resp);
  if (!reply->timings.remoteAddr.empty()) {
    req.host = reply->timings.remoteAddr;
  } else if (probe->connected) {
    req.host = probe->remoteAddr;
  }
  const int status = reply->StatusCode;
  const std::string line = convoy::Sprintf("nox: req %s, method %s, code %d, req id %s", req.url, req.method, status,
                                           reply->header.Get("X-Nox-Request-Id"));
  if (status >= 400 && opts_.logLevel <= 2) {
    opts_.logger->Warningf(line);
  } else if (status < 400 && opts_.logLevel <= 1) {
    opts_.logger->Infof(line);
  }
  if (status >= 400) {
    std::string body;
    if (reply->Body) {
      auto all = convoy::http::ReadAll(*reply->Body, 1 << 20);
      if (all) body = std::move(*all);
      reply->Body->Close();
    }
    return convoy::Unexpected(compatible() ? DecodeCmErr(status, reply->header, body, req.host)
                                           : DecodeErr(status, reply->header, body, req.host));
  }
  return reply;
}

}  // namespace objstore::v1
