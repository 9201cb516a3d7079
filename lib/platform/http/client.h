// The HTTP client: a pool of connections shared by every request of one client,
// request and response bodies pulled at the caller's pace, time limits per
// phase, a per-request proxy and pluggable dialing.
//
//   convoy::http::Client client(convoy::http::ClientOptions{.inactivityTimeout = std::chrono::minutes(2)});
//   convoy::http::Request req{.method = "GET", .url = "http://127.0.0.1:8080/big"};
//   CONVOY_ASSIGN_OR_RETURN(auto resp, client.Do(ctx, std::move(req)));
//   char buf[1 << 16];
//   while (true) {
//     CONVOY_ASSIGN_OR_RETURN(size_t n, resp->Body->Read(buf));   // drives the transfer
//     if (n == 0) break;
//   }
//
// Nothing runs behind the caller's back: a request is driven by the thread that
// calls `Do` and then by the thread that reads its body. A reader that stops
// reading holds a paused connection, not a growing buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/http/body.h"
#include "lib/platform/http/dial.h"
#include "lib/platform/http/header.h"

namespace convoy::http {

// Sentinels of the time limits, found with Is().
extern const Error ErrConnectTimeout;         // "http: connect timeout"
extern const Error ErrTLSHandshakeTimeout;    // "net/http: TLS handshake timeout"
extern const Error ErrResponseHeaderTimeout;  // "net/http: timeout awaiting response headers"
extern const Error ErrInactivityTimeout;      // "http: no data received within the inactivity limit"
extern const Error ErrBodyClosed;             // "http: read on closed response body"

struct ClientOptions {
  // Connect time limit of the client's own dialer (including name resolution).
  Duration connectTimeout = std::chrono::seconds(30);
  Duration keepAlive = std::chrono::seconds(30);
  int maxIdleConns = 128;         // idle connections kept, in all (0: none kept)
  int maxIdleConnsPerHost = 128;  // idle connections kept per host
  int maxConnsPerHost = 0;        // connections busy per host at once (0: no cap)
  Duration idleConnTimeout = std::chrono::seconds(90);
  Duration tlsHandshakeTimeout = std::chrono::seconds(10);  // 0: none
  Duration expectContinueTimeout = std::chrono::seconds(1);
  Duration responseHeaderTimeout{0};  // after the request is sent; 0: none
  // Longest wait for the next byte while the caller waits in Do or Read; 0: none.
  Duration inactivityTimeout{0};
  // Proxy URL for every request ("" for none; the environment is never consulted).
  std::string proxy;
  // When set, every connection is opened through it instead of by name.
  std::shared_ptr<Dialer> dialer;
  std::string caFile;  // extra trust anchors (PEM); "" for the system's
  bool insecureSkipVerify = false;
  // Bytes of a response held for the reader before the connection is paused.
  size_t bodyBufferBytes = 512 * 1024;
  Clock* clock = nullptr;  // RealClock() when null
};

struct Request {
  std::string method = "GET";
  std::string url;
  Header header;
  // Pulled while the request is sent; owned by the transfer until it ends.
  std::unique_ptr<Reader> body;
  int64_t contentLength = -1;  // -1: unknown (sent chunked when there is a body)
  // Overrides the client's proxy for this request ("" for a direct connection).
  std::optional<std::string> proxy;
  // Override the client's limits for this request when set.
  std::optional<Duration> responseHeaderTimeout;
  std::optional<Duration> inactivityTimeout;
  // A further partition of the connection pool: requests to the same host
  // whose keys differ never share a connection ("" for none).
  std::string poolKey;
};

// Durations of the phases of one request, from its start.
struct Timings {
  Duration nameLookup{0};
  Duration connect{0};
  Duration tlsHandshake{0};  // end of the TLS handshake (0 for plain HTTP)
  Duration requestSent{0};   // pre-transfer: ready to send
  Duration firstByte{0};
  Duration total{0};
  bool reusedConnection = false;
  int64_t bytesReceived = 0;
  int64_t bytesSent = 0;
  // The peer of the connection, "host:port" ("" until one is connected).
  std::string remoteAddr;
};

class Transfer;
class Client;

// The body of a response; pulling it drives the transfer. Closing (or
// destroying) it before the end drops the connection.
class ResponseBody final : public Reader {
 public:
  explicit ResponseBody(std::unique_ptr<Transfer> t);
  ~ResponseBody() override;
  // Reads with the context the request was made with.
  Result<size_t> Read(std::span<char> buf) override;
  void Close();
  // The timings so far; complete once the body has been read to its end.
  Timings GetTimings() const;

 private:
  std::unique_ptr<Transfer> t_;
  bool closed_ = false;
};

struct Response {
  int StatusCode = 0;
  std::string Status;  // "200 OK"
  std::string Proto;   // "HTTP/1.1"
  Header header;
  int64_t ContentLength = -1;  // from Content-Length; -1 when absent
  Timings timings;             // up to the response headers
  std::unique_ptr<ResponseBody> Body;
};

class Client {
 public:
  explicit Client(ClientOptions opts = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and returns once the response headers are in; the body
  // is read through Response::Body. Redirects are returned, never followed.
  Result<std::unique_ptr<Response>> Do(const Context& ctx, Request req);

  // Replaces the proxy of later requests and drops the idle connections;
  // requests in flight finish on the connections they have.
  void SetProxy(std::string proxy);
  std::string Proxy() const;
  void CloseIdleConnections();

  const ClientOptions& Options() const { return opts_; }

  struct Pool;

 private:
  ClientOptions opts_;
  mutable std::mutex proxyMu_;
  std::string proxy_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace convoy::http
