#include "lib/objstore/v2/errors.h"

#include <nlohmann/json.hpp>

#include "lib/objstore/v2/request.h"
#include "lib/platform/format.h"
#include "lib/platform/http/client.h"

namespace nox {
namespace {

Error makeClientError(std::string message, Error cause, Error origin) {
  auto d = std::make_shared<NoxClientError>();
  d->Message = message;
  d->Cause = cause;
  d->Origin = origin;
  // The text is the message alone; the cause stays reachable through the chain.
  Error e = cause ? Error::Make(std::move(message), std::move(cause)) : Error::New(std::move(message));
  return e.WithDetail(std::move(d));
}

// Looks a JSON member up by exact name, else without regard to case.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) same = std::tolower(static_cast<unsigned char>(k[i])) ==
                                                         std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return &*it;
  }
  return nullptr;
}

std::string textMember(const nlohmann::json& obj, std::string_view name, bool* ok) {
  const nlohmann::json* m = member(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_string()) {
    *ok = false;
    return {};
  }
  return m->get<std::string>();
}

bool isTimeout(const Error& cause) {
  // A network failure: the HTTP layer's time limits, dial errors and the
  // transport's own failures all answer the timeout question.
  return cause && (convoy::Is(cause, convoy::http::ErrConnectTimeout) || convoy::Is(cause, convoy::http::ErrIOTimeout) ||
                   convoy::Is(cause, convoy::http::ErrInactivityTimeout) ||
                   convoy::Is(cause, convoy::http::ErrResponseHeaderTimeout) ||
                   convoy::Is(cause, convoy::http::ErrTLSHandshakeTimeout) ||
                   convoy::As<convoy::http::DialError>(cause) != nullptr || cause.Kind() == "curl");
}

}  // namespace

Error newNoxClientError(std::string message, Error cause) {
  return makeClientError(std::move(message), std::move(cause), {});
}

Error newNoxServerError(std::string message, RequestInfo info, std::string code, std::string hostID,
                        std::string resource) {
  auto d = std::make_shared<NoxServerError>();
  d->Message = message;
  d->Info = std::move(info);
  d->Code = std::move(code);
  d->HostID = std::move(hostID);
  d->Resource = std::move(resource);
  return Error::New(std::move(message)).WithDetail(std::move(d));
}

Error withCause(const Error& err, Error cause) {
  const NoxClientError* d = AsClientError(err);
  if (!d) return err;
  return makeClientError(d->Message, std::move(cause), d->Origin ? d->Origin : err);
}

const NoxClientError* AsClientError(const Error& err) {
  return dynamic_cast<const NoxClientError*>(err.Detail());
}
const NoxServerError* AsServerError(const Error& err) {
  return dynamic_cast<const NoxServerError*>(err.Detail());
}

bool IsNoxError(const Error& err, const Error& shared) {
  if (err == shared) return true;
  const NoxClientError* d = AsClientError(err);
  return d && d->Origin == shared;
}

int StatusCode(const Error& err) {
  const NoxServerError* d = AsServerError(err);
  return d ? d->Info.StatusCode : 0;
}

std::string RequestID(const Error& err) {
  const NoxServerError* d = AsServerError(err);
  return d ? d->Info.RequestID : std::string();
}

const Error ErrInputIsNil = newNoxClientError("input is nil. ");
const Error ErrInvalidInputData = newNoxClientError("input data is invalid. ");
const Error ErrInvalidPartNumber = newNoxClientError("input part number is invalid. ");
const Error ErrInvalidUploadID = newNoxClientError("input upload id is invalid. ");
const Error ErrBucketNameLength = newNoxClientError("invalid bucket name, the length must be [3, 63]");
const Error ErrBucketNameCharset = newNoxClientError("invalid bucket name, the character set is illegal");
const Error ErrBucketNameHyphen =
    newNoxClientError("invalid bucket name, the bucket name can be neither starting with '-' nor ending with '-'");
const Error ErrObjectNameLength = newNoxClientError("invalid object name, the length must be [1, 696]");
const Error ErrInvalidACL = newNoxClientError("invalid acl type");
const Error ErrInvalidStorageClass = newNoxClientError("invalid storage class");
const Error ErrInvalidGrantee = newNoxClientError("invalid grantee type");
const Error ErrInvalidCannedType = newNoxClientError("invalid canned type");
const Error ErrInvalidAzRedundancy = newNoxClientError("invalid az redundancy type");
const Error ErrInvalidMetadataDirective = newNoxClientError("invalid metadata directive type");
const Error ErrInvalidPermission = newNoxClientError("invalid permission type");
const Error ErrInvalidSSECAlgorithm = newNoxClientError("invalid encryption-decryption algorithm");
const Error ErrInvalidPartSize = newNoxClientError("invalid part size, the size must be [5242880, 5368709120]");
const Error ErrFileNotExist = newNoxClientError("invalid file path, the file does not exist");
const Error ErrPartCountExceeded = newNoxClientError("unsupported part number, the maximum is 10000");
const Error ErrSerialization = newNoxClientError("unable to do serialization/deserialization");
const Error ErrPreSignedConditions = newNoxClientError("invalid pre signed url conditions.");
const Error ErrInvalidFilePath = newNoxClientError("invalid file path");
const Error ErrInvalidCheckpointPath = newNoxClientError("invalid checkpoint file path");
const Error ErrCRCMismatch = newNoxClientError("crc check not equal");
const Error ErrS3Endpoint = newNoxClientError("do not support s3 endpoint, please use nox endpoint");
const Error ErrSeekNotSupported = newNoxClientError("reader not support seek");

std::string UnexpectedStatusCodeError::Error() const {
  std::string codes = "[";
  for (size_t i = 0; i < ExpectedCodes.size(); ++i) {
    if (i) codes += ' ';
    codes += std::to_string(ExpectedCodes[i]);
  }
  codes += ']';
  return convoy::Sprintf("nox: unexpected status code error: StatusCode=%d, ExpectedCodes=%s, RequestID=%s",
                         StatusCode, codes, RequestID);
}

UnexpectedStatusCodeError NewUnexpectedStatusCodeError(int statusCode, int expected, std::vector<int> further) {
  UnexpectedStatusCodeError e;
  e.StatusCode = statusCode;
  e.ExpectedCodes.push_back(expected);
  e.ExpectedCodes.insert(e.ExpectedCodes.end(), further.begin(), further.end());
  return e;
}

Error newNoxServerError(Response& resp) {
  RequestInfo info = resp.GetRequestInfo();
  std::string data;
  Error readErr;
  if (resp.Body) {
    std::array<char, 16384> buf;
    while (data.size() < kMaxErrorBodyBytes) {
      size_t want = std::min(buf.size(), kMaxErrorBodyBytes - data.size());
      auto n = resp.Body->Read(std::span<char>(buf.data(), want));
      if (!n) {
        readErr = n.error();
        break;
      }
      if (*n == 0) break;
      data.append(buf.data(), *n);
    }
  }
  if (readErr && data.empty()) return newNoxServerError("nox: server returned an empty body", std::move(info));
  nlohmann::json doc = nlohmann::json::parse(data, nullptr, false);
  bool ok = !doc.is_discarded() && doc.is_object();
  std::string message, code, hostID, resource;
  if (ok) {
    message = textMember(doc, "Message", &ok);
    code = textMember(doc, "Code", &ok);
    hostID = textMember(doc, "HostId", &ok);
    resource = textMember(doc, "Resource", &ok);
    textMember(doc, "RequestId", &ok);
  }
  if (!ok) return newNoxServerError("nox: server returned an invalid body", std::move(info));
  return newNoxServerError(std::move(message), std::move(info), std::move(code), std::move(hostID),
                           std::move(resource));
}

Error checkError(Response& resp, bool readBody, int expected, std::vector<int> further) {
  if (resp.StatusCode == expected) return {};
  for (int c : further) {
    if (resp.StatusCode == c) return {};
  }
  Error err;
  if (readBody && resp.StatusCode >= 400 && resp.Body) {
    err = newNoxServerError(resp);
  } else {
    RequestInfo info = resp.GetRequestInfo();
    auto u = NewUnexpectedStatusCodeError(resp.StatusCode, expected, std::move(further));
    u.WithRequestID(info.RequestID);
    err = newNoxServerError(u.Error(), std::move(info));
  }
  (void)resp.Close();
  return err;
}

RetryDecision StatusCodeClassifier::Classify(const Error& err) const {
  if (!err) return RetryDecision::NoRetry;
  if (const NoxServerError* se = AsServerError(err)) {
    return se->Info.StatusCode >= 500 || se->Info.StatusCode == 429 ? RetryDecision::Retry : RetryDecision::NoRetry;
  }
  if (const NoxClientError* ce = AsClientError(err)) {
    return isTimeout(ce->Cause) ? RetryDecision::Retry : RetryDecision::NoRetry;
  }
  return RetryDecision::NoRetry;
}

RetryDecision ServerErrorClassifier::Classify(const Error& err) const {
  const NoxServerError* se = AsServerError(err);
  if (!se) return RetryDecision::NoRetry;
  return se->Info.StatusCode >= 500 || se->Info.StatusCode == 429 ? RetryDecision::Retry : RetryDecision::NoRetry;
}

retryer::retryer(std::vector<convoy::Duration> backoff, convoy::Clock* clock)
    : backoff_(std::move(backoff)), clock_(clock ? clock : &convoy::RealClock()) {}

std::shared_ptr<retryer> newRetryer(std::vector<convoy::Duration> backoff) {
  return std::make_shared<retryer>(std::move(backoff));
}

bool worthToRetry(const convoy::Context& ctx, convoy::Duration d) {
  if (ctx.Done()) return false;
  if (auto deadline = ctx.Deadline()) return *deadline >= ctx.GetClock().Now() + d;
  return true;
}

Error retryer::Run(const convoy::Context& ctx, const std::function<Error()>& attempt, const classifier& c) const {
  Error err = attempt();
  for (size_t i = 0; i < backoff_.size(); ++i) {
    if (c.Classify(err) != RetryDecision::Retry) break;
    convoy::Duration d = calcSleep(i);
    if (!worthToRetry(ctx, d)) break;
    if (!clock_->SleepFor(ctx, d)) break;
    err = attempt();
  }
  return err;
}

}  // namespace nox
