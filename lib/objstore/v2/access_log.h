// The access log of the default transport: phase costs of one exchange in
// milliseconds (-1 for a phase that did not happen, such as the name lookup,
// connect and TLS handshake of a pooled connection), written as one Debug line.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/http/client.h"

namespace nox {

class Logger;

int64_t ToMillis(convoy::TimePoint t);
int64_t GetUnixTimeMs();
std::optional<std::string> StringPtr(const std::string& s);
std::string buildPrefix(const std::optional<std::string>& requestID);

struct accessLogRequest {
  std::atomic<int64_t> clientDnsCost{-1};
  std::atomic<int64_t> clientDialCost{-1};
  std::atomic<int64_t> clientTlsHandShakeCost{-1};
  std::atomic<int64_t> clientSendHeadersAndBodyCost{-1};
  std::atomic<int64_t> clientWaitResponseCost{-1};
  std::atomic<int64_t> clientSendRequestCost{-1};
  int64_t actionStartMs = 0;

  // Fills the costs from the HTTP layer's phase timings. `bodySentMs` is when
  // the request body reached its end (0 when there was no body).
  void fromTimings(const convoy::http::Timings& t, int64_t bodySentMs);
  // Completes the record and writes the line; nothing without a logger.
  void PrintAccessLog(Logger* logger, const std::string& method, const std::string& host, const std::string& path,
                      const convoy::http::Header* replyHeader);
  std::string Line(const std::string& method, const std::string& host, const std::string& path,
                   const convoy::http::Header* replyHeader);
};

}  // namespace nox
