#include "lib/env/agent_addr.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace env::discovery {

using convoy::http::UniqueFd;

convoy::Result<UniqueFd> DialUnix(const convoy::Context& ctx, const std::string& path, convoy::Duration timeout) {
  auto fail = [&](const char* op, int err) {
    return convoy::Unexpected(convoy::http::MakeDialError(
        "unix", "", path, convoy::Error::New(std::string(op) + ": " + std::strerror(err))));
  };
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return fail("connect", ENAMETOOLONG);
  std::memcpy(sa.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail("socket", errno);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) return fail("connect", errno);
    // The listener's backlog is full: wait for room within the limit.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (ctx.Done()) return convoy::Unexpected(ctx.Err());
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("connect", ETIMEDOUT);
      pollfd p{fd.get(), POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
      if (r > 0) break;
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len);
    if (soErr != 0) return fail("connect", soErr);
  }
  return fd;
}

std::string GetAddr(const AgentSettings& s) {
  if (std::string uds = s.vars("ORVT_SD_UDS_PATH"); !uds.empty()) {
    if (DialUnix(convoy::Background(), uds, s.probeTimeout)) return uds;
  }
  std::string host = FirstOf(s.vars, {"CONSUL_HTTP_HOST", "MY_HOST_IP", "CORRAL_HOST_IP", "MY_HOST_IPV6"});
  if (host.empty()) {
    struct stat st{};
    if (::stat(s.defaultSocket.c_str(), &st) == 0 && DialUnix(convoy::Background(), s.defaultSocket, s.probeTimeout)) {
      return s.defaultSocket;
    }
    host = "127.0.0.1";
  }
  std::string port = s.vars("CONSUL_HTTP_PORT");
  if (port.empty()) port = s.defaultPort;
  return convoy::http::JoinHostPort(host, port);
}

// One libcurl handle with its kept connection.
struct AgentTransport::Handle {
  CURL* easy = curl_easy_init();
  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
  }
};

namespace {

struct Exchange {
  AgentResponse resp;
  const convoy::Context* ctx = nullptr;
  size_t limit = 64u << 20;
  bool tooBig = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* ud) {
  auto* x = static_cast<Exchange*>(ud);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    x->resp.header = {};  // a new status line (after a 100) starts over
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
    x->resp.header.Add(line.substr(0, colon), v);
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* ud) {
  auto* x = static_cast<Exchange*>(ud);
  if (x->resp.body.size() + size * n > x->limit) {
    x->tooBig = true;
    return 0;
  }
  x->resp.body.append(data, size * n);
  return size * n;
}

int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(ud)->ctx->Done() ? 1 : 0;
}

curl_socket_t onOpenSocket(void*, curlsocktype, curl_sockaddr* a) {
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

}  // namespace

AgentTransport::AgentTransport(std::string addr, AgentSettings settings)
    : settings_(std::move(settings)), addr_(std::move(addr)) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

AgentTransport::~AgentTransport() = default;

std::string AgentTransport::Addr() const {
  std::lock_guard lk(mu_);
  return addr_;
}

void AgentTransport::CloseIdleConnections() {
  std::vector<std::unique_ptr<Handle>> drop;
  std::lock_guard lk(mu_);
  drop.swap(idle_);
}

std::unique_ptr<AgentTransport::Handle> AgentTransport::take() {
  {
    std::lock_guard lk(mu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  return std::make_unique<Handle>();
}

void AgentTransport::give(std::unique_ptr<Handle> h) {
  std::lock_guard lk(mu_);
  if (idle_.size() < 16) idle_.push_back(std::move(h));
}

convoy::Result<AgentResponse> AgentTransport::once(Handle& h, const convoy::Context& ctx, const std::string& addr,
                                                   const std::string& target, const convoy::http::Header& header,
                                                   convoy::Duration timeout, bool* connectFailed) {
  *connectFailed = false;
  CURL* e = h.easy;
  if (!e) return convoy::Unexpected(convoy::Error::New("agent transport: no curl handle"));
  curl_easy_reset(e);
  // The agent does not route by host: the URL always names the loopback agent.
  const std::string url = "http://127.0.0.1:2280" + target;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
  curl_slist* connectTo = nullptr;
  std::string net = "unix";
  if (!addr.empty() && addr[0] == '/') {
    curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, addr.c_str());
  } else {
    net = "tcp";
    curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, nullptr);
    auto hp = convoy::http::SplitHostPort(addr);
    if (!hp) return convoy::Unexpected(convoy::http::MakeDialError("tcp", "", addr, hp.error()));
    std::string host = hp->first.find(':') != std::string::npos ? "[" + hp->first + "]" : hp->first;
    const std::string rule = "127.0.0.1:2280:" + host + ":" + hp->second;
    connectTo = curl_slist_append(connectTo, rule.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo);
  }
  auto ms = [](convoy::Duration d) {
    return static_cast<long>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  };
  convoy::Duration limit = std::min(timeout, ctx.Remaining());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms(limit));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms(std::min(settings_.dialTimeout, limit)));
  curl_slist* headers = nullptr;
  for (const auto& [name, values] : header) {
    for (const auto& v : values) headers = curl_slist_append(headers, (name + ": " + v).c_str());
  }
  headers = curl_slist_append(headers, "Accept:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  Exchange x;
  x.ctx = &ctx;
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x);
  CURLcode rc = curl_easy_perform(e);
  long osErr = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErr);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_CONNECT_TO, nullptr);
  curl_slist_free_all(headers);
  curl_slist_free_all(connectTo);
  if (rc == CURLE_OK) {
    x.resp.status = static_cast<int>(status);
    return std::move(x.resp);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return convoy::Unexpected(ctx.Err());
  if (x.tooBig) return convoy::Unexpected(convoy::Error::New("agent reply body too large"));
  if (rc == CURLE_COULDNT_CONNECT) {
    *connectFailed = true;
    std::string why = osErr ? std::strerror(static_cast<int>(osErr)) : curl_easy_strerror(rc);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return convoy::Unexpected(convoy::http::MakeDialError(net, "", addr, convoy::Error::New("connect: " + why)));
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return convoy::Unexpected(convoy::Error::New("agent request to " + addr + ": timeout awaiting the reply"));
  }
  return convoy::Unexpected(convoy::Error::New(std::string("agent request to ") + addr + ": " + curl_easy_strerror(rc)));
}

convoy::Result<AgentResponse> AgentTransport::Get(const convoy::Context& ctx, const std::string& target,
                                                  const convoy::http::Header& header, convoy::Duration timeout) {
  if (ctx.Done()) return convoy::Unexpected(ctx.Err());
  auto h = take();
  const std::string addr = Addr();
  bool connectFailed = false;
  auto r = once(*h, ctx, addr, target, header, timeout, &connectFailed);
  if (!r && connectFailed && !addr.empty() && addr[0] == '/' && !ctx.Done()) {
    std::string next = GetAddr(settings_);
    {
      std::lock_guard lk(mu_);
      addr_ = next;
    }
    r = once(*h, ctx, next, target, header, timeout, &connectFailed);
  }
  if (r) give(std::move(h));
  return r;
}

}  // namespace env::discovery
