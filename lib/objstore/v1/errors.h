// The small shared pieces of the v1 client: the two error records a failed
// request turns into and their decoders, the credentials, the endpoint tests,
// the exponential back-off with its bounded retry loop, and the body MD5.
//
//   convoy::Error e = objstore::v1::DecodeErr(404, reply.header, body, "10.0.0.7:80");
//   e.Text();                                  // "success=0 httpCode=404 code=404 message=Not Found ..."
//   if (auto* r = convoy::As<objstore::v1::ErrRes>(e)) use(r->Err.Code);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/http/header.h"

namespace objstore::v1 {

// The error of a failed request in the native dialect.
struct ErrRes final : convoy::ErrorDetail {
  int64_t Success = 0;
  struct {
    int64_t HttpCode = 0;
    int64_t Code = 0;
    std::string Message;
  } Err;
  std::string RemoteAddr;  // the remote address of the connection
  std::string RequestID;   // reply header "X-Nox-Request-Id"

  // "success=%d httpCode=%d code=%d message=%s remoteAddr=%s reqID=%s".
  std::string String() const;
  convoy::Error ToError() const;
};

// The error of a failed request in the compatible dialect (v4 signing).
struct NoxError final : convoy::ErrorDetail {
  std::string Code;
  int64_t HttpCode = 0;
  int64_t ErrCode = 0;
  int64_t DetailErrCode = 0;
  std::string RequestID;
  std::string HostID;
  std::string Message;

  // "httpCode=%d code=%s message=%s remoteAddr=%s reqID=%s, errno:%d detailErrCode=%d".
  std::string String() const;
  convoy::Error ToError() const;
};

// The standard reason phrase of an HTTP status ("" for one without).
std::string StatusText(int status);

// Decodes the error body of a reply (status > 399) as an ErrRes. `host` is the
// host of the reply's request (the remote address). Always returns an error.
convoy::Error DecodeErr(int status, const convoy::http::Header& header, std::string_view body,
                        std::string_view host);
// The same for the compatible dialect: a NoxError.
convoy::Error DecodeCmErr(int status, const convoy::http::Header& header, std::string_view body,
                          std::string_view host);

// Where the client gets its keys.
class Credentials {
 public:
  virtual ~Credentials() = default;
  virtual std::string GetAccessKey() const = 0;
  virtual std::string GetSecretKey() const = 0;
};
using CredentialsPtr = std::shared_ptr<const Credentials>;

// One bucket's key: the bucket name is the access-key identity and the
// bucket's access key the secret.
class BucketAccessKeyCredentials final : public Credentials {
 public:
  BucketAccessKeyCredentials(std::string bucket, std::string accessKey)
      : BucketName(std::move(bucket)), AccessKey(std::move(accessKey)) {}
  std::string GetAccessKey() const override { return BucketName; }
  std::string GetSecretKey() const override { return AccessKey; }

  std::string BucketName;
  std::string AccessKey;
};

inline CredentialsPtr NewBucketCredentials(std::string bucket, std::string accessKey) {
  return std::make_shared<BucketAccessKeyCredentials>(std::move(bucket), std::move(accessKey));
}
// No credentials: a client left without them signs nothing.
inline CredentialsPtr EmptyCredentials() { return nullptr; }

// host:port whose host is an IPv4 or IPv6 literal.
bool isIPAddr(std::string_view addr);
// host:port by the host:port rules; the port may be empty or not numeric.
bool isEndPointWithPort(std::string_view addr);
// Whether the host names the store's default service.
bool isMoniker(std::string_view host);
// Whether the endpoint ends with one of the store's regional domains.
bool isEndpointValidDomain(std::string_view endpoint);
// The regional domains (deployment data; empty unless configured).
void SetValidDomains(std::vector<std::string> domains);

// A pseudo-random number in [0, 1) from the one process-wide generator.
double Float64();

// Exponential back-off from 1 s by 1.6 with ±20 % jitter, capped at Max.
struct Exponential {
  convoy::Duration Max{0};
  convoy::Duration Backoff(int64_t retries) const;
};

// Runs `attempt` up to `maxAttempts` times (forever when <= 0), sleeping the
// back-off on `clock` between attempts; the callback's stop flag ends it at
// once. Returns the last attempt's error.
convoy::Error RetryMaxCnt(int maxAttempts, convoy::Duration maxDelay,
                          const std::function<std::pair<bool, convoy::Error>()>& attempt,
                          convoy::Clock& clock = convoy::RealClock(), const convoy::Context& ctx = convoy::Background());

// Standard padded base64 of the MD5 of data (24 characters).
std::string ComputeMD5(std::string_view data);

}  // namespace objstore::v1
