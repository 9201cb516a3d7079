#include "lib/objstore/v2/access_log.h"

#include "lib/objstore/v2/transport.h"
#include "lib/platform/format.h"

namespace nox {
namespace {

int64_t ms(convoy::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

int64_t ToMillis(convoy::TimePoint t) { return t.time_since_epoch().count() / 1000000; }
int64_t GetUnixTimeMs() { return ToMillis(convoy::RealClock().Now()); }
std::optional<std::string> StringPtr(const std::string& s) { return s; }

std::string buildPrefix(const std::optional<std::string>& requestID) {
  if (!requestID) return {};
  return convoy::Sprintf("[requestId: %s] %s", *requestID, "");
}

void accessLogRequest::fromTimings(const convoy::http::Timings& t, int64_t bodySentMs) {
  if (!t.reusedConnection) {
    clientDnsCost = ms(t.nameLookup);
    clientDialCost = ms(t.connect - t.nameLookup);
    if (t.tlsHandshake.count() > 0) clientTlsHandShakeCost = ms(t.tlsHandshake - t.connect);
  }
  const int64_t readyMs = actionStartMs + ms(t.requestSent);
  const int64_t firstByteMs = actionStartMs + ms(t.firstByte);
  const int64_t writtenMs = bodySentMs > readyMs ? bodySentMs : readyMs;
  clientSendHeadersAndBodyCost = writtenMs - readyMs;
  if (t.firstByte.count() > 0) clientWaitResponseCost = firstByteMs > writtenMs ? firstByteMs - writtenMs : 0;
}

std::string accessLogRequest::Line(const std::string& method, const std::string& host, const std::string& path,
                                   const convoy::http::Header* replyHeader) {
  int64_t expected = -1;
  clientSendRequestCost.compare_exchange_strong(expected, GetUnixTimeMs() - actionStartMs);
  std::optional<std::string> id;
  if (replyHeader) id = StringPtr(replyHeader->Get("X-Nox-Request-Id"));
  return convoy::Sprintf(
      "%s, method: %s, host: %s, request uri: %s, dns cost: %d ms, dial cost: %d ms, tls handshake cost: %d ms, "
      "send headers and body cost: %d ms, wait response cost: %d ms, request cost: %d ms",
      buildPrefix(id), method, host, path, clientDnsCost.load(), clientDialCost.load(), clientTlsHandShakeCost.load(),
      clientSendHeadersAndBodyCost.load(), clientWaitResponseCost.load(), clientSendRequestCost.load());
}

void accessLogRequest::PrintAccessLog(Logger* logger, const std::string& method, const std::string& host,
                                      const std::string& path, const convoy::http::Header* replyHeader) {
  if (!logger) return;
  logger->Debug(Line(method, host, path, replyHeader));
}

}  // namespace nox
