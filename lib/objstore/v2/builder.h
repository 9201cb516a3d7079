// The per-call request builder of the Nox client: bucket and key on a client,
// query parameters, headers, the tagged fields of an input record, the retry
// hook and classifier; then one signed request sent through the client's
// transport with the status the call expects, or a pre-signed URL.
//
//   nox::requestBuilder rb(client, "bkt", "dir/a.txt", {nox::WithRange(0, 99)});
//   rb.WithQuery("versionId", v).WithRetry(nullptr, std::make_shared<nox::StatusCodeClassifier>());
//   CONVOY_ASSIGN_OR_RETURN(nox::Response resp, rb.Request(ctx, "GET", nullptr, client.roundTripper(206)));
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/objstore/v2/client.h"
#include "lib/objstore/v2/params.h"
#include "lib/objstore/v2/request.h"

namespace nox {

class requestBuilder;
using Option = std::function<void(requestBuilder&)>;
using OnRetryHook = std::function<Error(Request&)>;
using roundTripper = std::function<Result<Response>(const convoy::Context&, Request&)>;

// Sends through the client's transport and accepts only `expectedCode`.
roundTripper makeRoundTripper(const Client& client, int expectedCode);

class requestBuilder {
 public:
  requestBuilder(const Client& client, std::string bucket, std::string object, const std::vector<Option>& options = {});

  requestBuilder& WithQuery(const std::string& name, const std::string& value);
  // Sets the header unless the value is empty.
  requestBuilder& WithHeader(const std::string& name, const std::string& value);
  template <typename T>
  requestBuilder& WithParams(const T& input) {
    applyParams(&input, ParamTable<T>::Fields());
    return *this;
  }
  requestBuilder& WithContentLength(int64_t length);
  requestBuilder& WithCopySource(std::string srcBucket, std::string srcKey);
  requestBuilder& WithRetry(OnRetryHook onRetry, std::shared_ptr<const classifier> c);

  std::pair<std::string, std::string> hostPath() const;
  nox::Request build(const std::string& method, std::shared_ptr<ReadCloser> body) const;
  // build, the copy-source header, the signature.
  nox::Request Build(const std::string& method, std::shared_ptr<ReadCloser> body) const;
  Result<Response> Request(const convoy::Context& ctx, const std::string& method, std::shared_ptr<ReadCloser> body,
                           const roundTripper& send);
  Result<std::string> PreSignedURL(const std::string& method, Duration validity) const;

  std::shared_ptr<const objstore::auth::Signer> Signer;
  std::string Scheme;
  std::string Host;
  std::string Bucket;
  std::string Object;
  urlMode URLMode = urlMode::VirtualHost;
  std::optional<int64_t> ContentLength;
  std::optional<nox::Range> Range;
  Values Query;
  convoy::http::Header Header;
  const retryer* Retry = nullptr;
  OnRetryHook OnRetry;
  std::shared_ptr<const classifier> Classifier;
  std::optional<nox::CopySource> CopySource;

 private:
  void applyParams(const void* rec, std::span<const ParamField> fields);
};

// The field's text as sent: dates in the HTTP form, 0 as the default tag.
std::string convertToString(const ParamValue& v, std::string_view defaultText);
// The HTTP date of a point in time, from its own clock fields.
std::string httpDate(convoy::TimePoint t);

// Rewinds a seekable body to its start before a repeated attempt.
Error OnRetryFromStart(Request& req);

// Options of the older facade's calls.
Option WithContentType(std::string v);
Option WithContentLength(int64_t length);
Option WithCacheControl(std::string v);
Option WithContentDisposition(std::string v);
Option WithContentEncoding(std::string v);
Option WithContentLanguage(std::string v);
Option WithExpires(convoy::TimePoint t);
Option WithIfMatch(std::string v);
Option WithMeta(std::string key, std::string value);
Option WithRange(int64_t start, int64_t end);
Option WithHeader(std::string name, std::string value);

}  // namespace nox
