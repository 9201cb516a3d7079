#include "lib/objstore/v1/errors.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <chrono>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "lib/objstore/v1/json_read.h"
#include "lib/platform/format.h"
#include "lib/platform/http/dial.h"

namespace objstore::v1 {

std::string ErrRes::String() const {
  return convoy::Sprintf("success=%d httpCode=%d code=%d message=%s remoteAddr=%s reqID=%s", Success, Err.HttpCode,
                         Err.Code, Err.Message, RemoteAddr, RequestID);
}

convoy::Error ErrRes::ToError() const {
  return convoy::Error::New(String()).WithDetail(std::make_shared<ErrRes>(*this));
}

std::string NoxError::String() const {
  return convoy::Sprintf("httpCode=%d code=%s message=%s remoteAddr=%s reqID=%s, errno:%d detailErrCode=%d", HttpCode,
                         Code, Message, HostID, RequestID, ErrCode, DetailErrCode);
}

convoy::Error NoxError::ToError() const {
  return convoy::Error::New(String()).WithDetail(std::make_shared<NoxError>(*this));
}

std::string StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

namespace {

bool decodeErrRes(std::string_view body, ErrRes& out) {
  auto doc = jsonread::ParseFirst(body);
  if (!doc) return false;
  const auto& j = *doc;
  if (!j.is_object() && !j.is_null()) return false;
  if (j.is_null()) return true;
  if (!jsonread::Int(j, "success", out.Success)) return false;
  if (const auto* e = jsonread::Find(j, "error"); e && !e->is_null()) {
    if (!e->is_object()) return false;
    if (!jsonread::Int(*e, "HttpCode", out.Err.HttpCode) || !jsonread::Int(*e, "code", out.Err.Code) ||
        !jsonread::Str(*e, "message", out.Err.Message))
      return false;
  }
  return true;
}

bool decodeNoxError(std::string_view body, NoxError& out) {
  auto doc = jsonread::ParseFirst(body);
  if (!doc) return false;
  const auto& j = *doc;
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  return jsonread::Str(j, "Code", out.Code) && jsonread::Int(j, "DetailErrCode", out.DetailErrCode) &&
         jsonread::Str(j, "RequestId", out.RequestID) && jsonread::Str(j, "HostId", out.HostID) &&
         jsonread::Str(j, "Message", out.Message);
}

}  // namespace

convoy::Error DecodeErr(int status, const convoy::http::Header& header, std::string_view body, std::string_view host) {
  ErrRes r;
  if (!decodeErrRes(body, r)) {
    r = ErrRes{};
    r.Err.Code = status;
    r.Err.Message = StatusText(status);
  }
  r.Err.HttpCode = status;
  r.RequestID = header.Get("X-Nox-Request-Id");
  r.RemoteAddr = std::string(host);
  return r.ToError();
}

convoy::Error DecodeCmErr(int status, const convoy::http::Header& header, std::string_view body,
                          std::string_view host) {
  NoxError r;
  if (decodeNoxError(body, r)) {
    r.HttpCode = status;
    return r.ToError();
  }
  r = NoxError{};
  r.HttpCode = status;
  r.Message = StatusText(status);
  r.RequestID = header.Get("X-Nox-Request-Id");
  r.HostID = std::string(host);
  return r.ToError();
}

bool isIPAddr(std::string_view addr) {
  auto hp = convoy::http::SplitHostPort(addr);
  if (!hp || hp->first.empty()) return false;
  unsigned char buf[16];
  return ::inet_pton(AF_INET, hp->first.c_str(), buf) == 1 || ::inet_pton(AF_INET6, hp->first.c_str(), buf) == 1;
}

bool isEndPointWithPort(std::string_view addr) { return convoy::http::SplitHostPort(addr).has_value(); }

bool isMoniker(std::string_view host) { return host.find("plover.nox.noxapi") != std::string_view::npos; }

namespace {
std::shared_mutex& domainsMu() {
  static std::shared_mutex mu;
  return mu;
}
std::vector<std::string>& domains() {
  static std::vector<std::string> d;
  return d;
}
}  // namespace

bool isEndpointValidDomain(std::string_view endpoint) {
  std::shared_lock lk(domainsMu());
  for (const auto& d : domains()) {
    if (endpoint.ends_with(d)) return true;
  }
  return false;
}

void SetValidDomains(std::vector<std::string> d) {
  std::unique_lock lk(domainsMu());
  domains() = std::move(d);
}

double Float64() {
  static std::mutex mu;
  static std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::lock_guard lk(mu);
  return static_cast<double>(gen() >> 11) * 0x1.0p-53;
}

convoy::Duration Exponential::Backoff(int64_t retries) const {
  constexpr double kBase = 1e9, kFactor = 1.6, kJitter = 0.2;
  if (retries == 0) return std::chrono::seconds(1);
  double backoff = kBase;
  const double max = static_cast<double>(Max.count());
  while (backoff < max && retries > 0) {
    backoff *= kFactor;
    --retries;
  }
  if (backoff > max) backoff = max;
  backoff *= 1 + kJitter * (Float64() * 2 - 1);
  if (backoff < 0) return convoy::Duration{0};
  return convoy::Duration{static_cast<int64_t>(backoff)};
}

convoy::Error RetryMaxCnt(int maxAttempts, convoy::Duration maxDelay,
                          const std::function<std::pair<bool, convoy::Error>()>& attempt, convoy::Clock& clock,
                          const convoy::Context& ctx) {
  const Exponential policy{maxDelay};
  int count = 0;
  while (true) {
    auto [stop, err] = attempt();
    if (stop) return err;
    ++count;
    if (count == maxAttempts) return err;
    if (!clock.SleepFor(ctx, policy.Backoff(count))) return ctx.Err();
  }
}

std::string ComputeMD5(std::string_view data) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  unsigned char out[32] = {0};
  const int len = EVP_EncodeBlock(out, digest, static_cast<int>(n));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len));
}

}  // namespace objstore::v1
