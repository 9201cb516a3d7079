#include "lib/objstore/v2/builder.h"

#include "lib/platform/timefmt.h"

namespace nox {

roundTripper makeRoundTripper(const Client& client, int expectedCode) {
  std::shared_ptr<Transport> transport = client.transport();
  return [transport, expectedCode](const convoy::Context& ctx, nox::Request& req) -> Result<Response> {
    CONVOY_ASSIGN_OR_RETURN(Response resp, transport->RoundTrip(ctx, req));
    if (Error err = checkError(resp, req.Method != "HEAD", expectedCode)) return convoy::Unexpected(err);
    return resp;
  };
}

requestBuilder::requestBuilder(const Client& client, std::string bucket, std::string object,
                               const std::vector<Option>& options)
    : Signer(client.signer()),
      Scheme(client.scheme()),
      Host(client.host()),
      Bucket(std::move(bucket)),
      Object(std::move(object)),
      URLMode(client.mode()),
      OnRetry([](nox::Request&) { return Error{}; }),
      Classifier(std::make_shared<StatusCodeClassifier>()) {
  Header.Set("User-Agent", client.userAgent());
  if (std::string ct = client.recognizer().ContentType(Object); !ct.empty()) Header.Set("Content-Type", ct);
  for (const Option& o : options) o(*this);
  Retry = &client.retry();
}

requestBuilder& requestBuilder::WithQuery(const std::string& name, const std::string& value) {
  Query[name].push_back(value);
  return *this;
}

requestBuilder& requestBuilder::WithHeader(const std::string& name, const std::string& value) {
  if (!value.empty()) Header.Set(name, value);
  return *this;
}

requestBuilder& requestBuilder::WithContentLength(int64_t length) {
  ContentLength = length;
  return *this;
}

requestBuilder& requestBuilder::WithCopySource(std::string srcBucket, std::string srcKey) {
  CopySource = nox::CopySource{std::move(srcBucket), std::move(srcKey)};
  return *this;
}

requestBuilder& requestBuilder::WithRetry(OnRetryHook onRetry, std::shared_ptr<const classifier> c) {
  OnRetry = onRetry ? std::move(onRetry) : [](nox::Request&) { return Error{}; };
  Classifier = c ? std::move(c) : std::make_shared<NoRetryClassifier>();
  return *this;
}

std::string httpDate(convoy::TimePoint t) { return convoy::FormatTime(t, "Mon, 02 Jan 2006 15:04:05 GMT"); }

std::string convertToString(const ParamValue& v, std::string_view defaultText) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* t = std::get_if<convoy::TimePoint>(&v)) return *t == convoy::TimePoint{} ? std::string() : httpDate(*t);
  if (auto* i = std::get_if<int64_t>(&v)) return *i != 0 ? std::to_string(*i) : std::string(defaultText);
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return {};
}

void requestBuilder::applyParams(const void* rec, std::span<const ParamField> fields) {
  for (const ParamField& f : fields) {
    ParamValue v = f.get(rec);
    if (auto* embedded = std::get_if<ParamRecord>(&v)) applyParams(embedded->rec, embedded->fields);
    switch (f.location) {
      case Location::kHeader: {
        std::string text = convertToString(v, f.defaultText);
        if (f.encodeChinese) text = urlEncodeChinese(text);
        WithHeader(std::string(f.locationName), text);
        break;
      }
      case Location::kHeaders:
        if (auto* meta = std::get_if<const std::map<std::string, std::string>*>(&v); meta && *meta) {
          for (const auto& [k, val] : **meta) Header.Set("X-Nox-Meta-" + urlEncodeChinese(k), urlEncodeChinese(val));
        }
        break;
      case Location::kQuery: {
        std::string text = convertToString(v, f.defaultText);
        if (!text.empty()) WithQuery(std::string(f.locationName), text);
        break;
      }
      case Location::kNone:
        break;
    }
  }
}

std::pair<std::string, std::string> requestBuilder::hostPath() const {
  if (URLMode == urlMode::Path) {
    return {Host, Object.empty() ? "/" + Bucket : "/" + Bucket + "/" + Object};
  }
  if (!Bucket.empty()) return {Bucket + "." + Host, "/" + Object};
  return {Host, "/"};
}

nox::Request requestBuilder::build(const std::string& method, std::shared_ptr<ReadCloser> body) const {
  auto [host, path] = hostPath();
  nox::Request req;
  req.Scheme = Scheme;
  req.Method = method;
  req.Host = std::move(host);
  req.Path = std::move(path);
  req.Query = Query;
  req.Header = Header;
  if (body) {
    if (ContentLength) {
      req.ContentLength = ContentLength;
    } else if (int64_t n = tryResolveLength(body.get()); n >= 0) {
      req.ContentLength = n;
    }
  }
  req.Content = std::move(body);
  return req;
}

nox::Request requestBuilder::Build(const std::string& method, std::shared_ptr<ReadCloser> body) const {
  nox::Request req = build(method, std::move(body));
  if (CopySource) {
    std::string version;
    if (auto it = req.Query.find("versionId"); it != req.Query.end()) {
      if (!it->second.empty()) version = it->second.front();
      req.Query.erase(it);
    }
    std::string src = "/" + CopySource->srcBucket + "/" + queryEscape(CopySource->srcObjectKey);
    if (!version.empty()) src += "?versionId=" + version;
    req.Header.Add("X-Nox-Copy-Source", src);
  }
  if (Signer) {
    objstore::auth::Request sreq{req.Method, req.Host, req.Path, req.Query, req.Header};
    for (const auto& [name, values] : Signer->SignHeader(sreq)) {
      req.Header.Del(name);
      for (const auto& v : values) req.Header.Add(name, v);
    }
  }
  return req;
}

Result<Response> requestBuilder::Request(const convoy::Context& ctx, const std::string& method,
                                         std::shared_ptr<ReadCloser> body, const roundTripper& send) {
  nox::Request req = Build(method, std::move(body));
  std::optional<Response> last;
  Error err = Retry->Run(
      ctx,
      [&]() -> Error {
        if (last) {
          (void)last->Close();
          last.reset();
        }
        if (Error e = OnRetry(req)) return e;
        auto r = send(ctx, req);
        if (!r) return r.error();
        last = std::move(*r);
        return {};
      },
      *Classifier);
  if (err) {
    if (last) (void)last->Close();
    return convoy::Unexpected(err);
  }
  return std::move(*last);
}

Result<std::string> requestBuilder::PreSignedURL(const std::string& method, Duration validity) const {
  nox::Request req = build(method, nullptr);
  if (!Signer) {
    return convoy::Unexpected(Error::New("nox: credentials is not set when the nox.Client was created"));
  }
  objstore::auth::Request sreq{req.Method, req.Host, req.Path, req.Query, req.Header};
  for (auto& [name, values] : Signer->SignQuery(sreq, validity)) req.Query[name] = std::move(values);
  return req.URL();
}

Error OnRetryFromStart(Request& req) {
  if (req.Content && req.Content->CanSeek()) {
    auto r = req.Content->Seek(0, kSeekStart);
    if (!r) return r.error();
  }
  return {};
}

namespace {
Option headerOption(std::string name, std::string value) {
  return [name = std::move(name), value = std::move(value)](requestBuilder& rb) { rb.Header.Set(name, value); };
}
}  // namespace

Option WithContentType(std::string v) { return headerOption("Content-Type", std::move(v)); }
Option WithContentLength(int64_t length) {
  return [length](requestBuilder& rb) { rb.ContentLength = length; };
}
Option WithCacheControl(std::string v) { return headerOption("Cache-Control", std::move(v)); }
Option WithContentDisposition(std::string v) { return headerOption("Content-Disposition", std::move(v)); }
Option WithContentEncoding(std::string v) { return headerOption("Content-Encoding", std::move(v)); }
Option WithContentLanguage(std::string v) { return headerOption("Content-Language", std::move(v)); }
Option WithExpires(convoy::TimePoint t) { return headerOption("Expires", httpDate(t)); }
Option WithIfMatch(std::string v) { return headerOption("If-Match", std::move(v)); }
Option WithMeta(std::string key, std::string value) { return headerOption("X-Nox-Meta-" + key, std::move(value)); }
Option WithRange(int64_t start, int64_t end) {
  return [start, end](requestBuilder& rb) {
    rb.Range = nox::Range{start, end};
    rb.Header.Set("Range", rb.Range->String());
  };
}
Option WithHeader(std::string name, std::string value) { return headerOption(std::move(name), std::move(value)); }

}  // namespace nox
