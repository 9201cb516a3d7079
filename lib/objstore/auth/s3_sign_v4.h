// S3 Signature Version 4 for the S3 operator: the header form (Authorization
// with X-Amz-Date and X-Amz-Content-Sha256) and the pre-signed query form,
// both over the same canonical core as the store's v4 scheme.
//
//   objstore::auth::S3SignerV4 s3(creds, "us-east-1");
//   for (auto& [n, v] : s3.SignHeader(req)) httpReq.header.Set(n, v.front());  // UNSIGNED-PAYLOAD
//   auto q = s3.Presign(req, std::chrono::hours(1));                          // X-Amz-* parameters
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/objstore/auth/digest.h"
#include "lib/objstore/auth/sign_v4.h"

namespace objstore::auth {

// Every header is signed but those a proxy or the HTTP layer may rewrite.
bool defaultS3SigningHeader(std::string_view lowerName);

class S3SignerV4 {
 public:
  S3SignerV4(std::shared_ptr<const Credentials> credentials, std::string region, std::string service = "s3");
  S3SignerV4& WithNow(std::function<convoy::TimePoint()> now);

  // Headers to set on the request: Authorization, X-Amz-Date,
  // X-Amz-Content-Sha256 (the given payload hash) and, with a session token,
  // X-Amz-Security-Token.
  convoy::http::Header SignHeader(const Request& req, std::string_view payloadHash = kUnsignedPayload) const;
  // Query parameters of a pre-signed URL valid for `expires` (whole seconds).
  Values Presign(const Request& req, convoy::Duration expires) const;

  SignResult SignHeaderFor(const Request& req, std::string_view payloadHash, convoy::http::Header* out) const;
  SignResult PresignFor(const Request& req, convoy::Duration expires, Values* out) const;

 private:
  std::shared_ptr<const Credentials> credentials_;
  std::string region_;
  V4Scheme scheme_;
  std::function<convoy::TimePoint()> now_;
};

}  // namespace objstore::auth
