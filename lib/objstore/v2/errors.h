// The Nox client's error vocabulary and retry machinery: client-side and
// server-side error details, the shared predefined errors, reply status
// checking, retry classifiers and the retryer.
//
//   convoy::Error err = nox::checkError(resp, true, 200);
//   if (auto* se = nox::AsServerError(err)) log(se->Code, se->RequestID);
//   if (nox::IsNoxError(err, nox::ErrCRCMismatch)) ...;   // also for copies made by withCause
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/objstore/v2/request_info.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace nox {

using convoy::Error;
template <typename T>
using Result = convoy::Result<T>;

struct Response;

// A failure on the client's side. The error text is the message alone.
struct NoxClientError : convoy::ErrorDetail {
  std::string Message;
  Error Cause;
  // The shared value this one was copied from by withCause (empty otherwise).
  Error Origin;
};

// A reply with a status the call did not expect. The error text is the message.
struct NoxServerError : convoy::ErrorDetail {
  std::string Message;
  RequestInfo Info;
  std::string Code;
  std::string HostID;
  std::string Resource;
};

Error newNoxClientError(std::string message, Error cause = {});
Error newNoxServerError(std::string message, RequestInfo info, std::string code = {}, std::string hostID = {},
                        std::string resource = {});
// A copy of the client error `err` carrying `cause`; `err` itself is unchanged.
// A non-client error is returned as it is.
Error withCause(const Error& err, Error cause);

// The details of the error itself (wrapped errors are not looked into).
const NoxClientError* AsClientError(const Error& err);
const NoxServerError* AsServerError(const Error& err);
// Whether err is `shared` or a withCause copy of it.
bool IsNoxError(const Error& err, const Error& shared);

// The status code / request id of a server error; 0 / "" for anything else.
int StatusCode(const Error& err);
std::string RequestID(const Error& err);

// The predefined client errors, shared by every call.
extern const Error ErrInputIsNil;
extern const Error ErrInvalidInputData;
extern const Error ErrInvalidPartNumber;
extern const Error ErrInvalidUploadID;
extern const Error ErrBucketNameLength;
extern const Error ErrBucketNameCharset;
extern const Error ErrBucketNameHyphen;
extern const Error ErrObjectNameLength;
extern const Error ErrInvalidACL;
extern const Error ErrInvalidStorageClass;
extern const Error ErrInvalidGrantee;
extern const Error ErrInvalidCannedType;
extern const Error ErrInvalidAzRedundancy;
extern const Error ErrInvalidMetadataDirective;
extern const Error ErrInvalidPermission;
extern const Error ErrInvalidSSECAlgorithm;
extern const Error ErrInvalidPartSize;
extern const Error ErrFileNotExist;
extern const Error ErrPartCountExceeded;
extern const Error ErrSerialization;
extern const Error ErrPreSignedConditions;
extern const Error ErrInvalidFilePath;
extern const Error ErrInvalidCheckpointPath;
extern const Error ErrCRCMismatch;
extern const Error ErrS3Endpoint;
extern const Error ErrSeekNotSupported;

// The wording of an unexpected status.
struct UnexpectedStatusCodeError {
  int StatusCode = 0;
  std::vector<int> ExpectedCodes;
  std::string RequestID;

  UnexpectedStatusCodeError& WithRequestID(std::string id) {
    RequestID = std::move(id);
    return *this;
  }
  std::string Error() const;
};
UnexpectedStatusCodeError NewUnexpectedStatusCodeError(int statusCode, int expected, std::vector<int> further = {});

// How much of an error body is read.
inline constexpr size_t kMaxErrorBodyBytes = 65536;

// A server error built from the reply's JSON error body (the body is read, not closed).
Error newNoxServerError(Response& resp);
// Nothing when the status is accepted (the body stays open); otherwise the
// body is closed and a server error returned.
Error checkError(Response& resp, bool readBody, int expected, std::vector<int> further = {});

enum class RetryDecision { NoRetry = 0, Retry = 1 };

class classifier {
 public:
  virtual ~classifier() = default;
  virtual RetryDecision Classify(const Error& err) const = 0;
};
// 5xx and 429 replies, and client errors caused by a network failure.
class StatusCodeClassifier final : public classifier {
 public:
  RetryDecision Classify(const Error& err) const override;
};
// 5xx and 429 replies.
class ServerErrorClassifier final : public classifier {
 public:
  RetryDecision Classify(const Error& err) const override;
};
class NoRetryClassifier final : public classifier {
 public:
  RetryDecision Classify(const Error&) const override { return RetryDecision::NoRetry; }
};

// Runs the attempts of one request: the delay at index i is waited before
// attempt i + 2. An empty list means exactly one attempt.
class retryer {
 public:
  explicit retryer(std::vector<convoy::Duration> backoff = {}, convoy::Clock* clock = nullptr);
  void SetBackoff(std::vector<convoy::Duration> backoff) { backoff_ = std::move(backoff); }
  Error Run(const convoy::Context& ctx, const std::function<Error()>& attempt, const classifier& c) const;
  convoy::Duration calcSleep(size_t i) const { return backoff_[i]; }

 private:
  std::vector<convoy::Duration> backoff_;
  convoy::Clock* clock_;
};
std::shared_ptr<retryer> newRetryer(std::vector<convoy::Duration> backoff);
// Whether another attempt after `d` still fits the context.
bool worthToRetry(const convoy::Context& ctx, convoy::Duration d);

}  // namespace nox
