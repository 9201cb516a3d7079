#include "lib/metrics/v3/sender.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/metrics/v3/diag.h"
#include "lib/platform/format.h"

namespace metrics::v3 {

const convoy::Error ErrSocketNotInit = convoy::Error::New("socket does not init");

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

class agentWriter : public Writer {
 public:
  agentWriter(int fd, convoy::Duration deadline) : fd_(fd), deadline_(deadline) {}
  ~agentWriter() override { (void)Close(); }
  bool replaceable() const override { return true; }

  convoy::Result<size_t> Write(std::string_view d) override {
    if (fd_ < 0) return convoy::Unexpected(convoy::Error::New("use of closed agent socket"));
    auto until = std::chrono::steady_clock::now() + deadline_;
    for (;;) {
      ssize_t n = ::send(fd_, d.data(), d.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return convoy::Unexpected(convoy::Error::New(convoy::Sprintf("write: %s", std::strerror(errno))));
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return convoy::Unexpected(convoy::Error::New("write: i/o timeout"));
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  convoy::Error Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return {};
  }

 private:
  int fd_;
  convoy::Duration deadline_;
};

class errorWriter : public Writer {
 public:
  bool replaceable() const override { return true; }
  convoy::Result<size_t> Write(std::string_view) override { return convoy::Unexpected(ErrSocketNotInit); }
  convoy::Error Close() override { return {}; }
};

// By default the sender's messages go to the client's diagnostic log.
void defaultLog(LogLevel level, std::string_view text) {
  switch (level) {
    case LogLevel::kDebug: diag::debugLog(text); break;
    case LogLevel::kInfo: diag::infoLog(text); break;
    case LogLevel::kWarn: diag::warnLog(text); break;
    case LogLevel::kError: diag::errorLog(text); break;
  }
}

}  // namespace

bool isAgentSidecar(const env::Lookup& vars) { return vars("TALLYHUB_SIDECAR") == "1"; }

std::vector<std::string> agentSockCandidates(const SenderSettings& s) {
  if (s.candidates) return *s.candidates;
  if (isAgentSidecar(s.vars)) return {"/sidecar/sock/metric_sdk1_seqpacket.sock", "/sidecar/sock/metric.sock"};
  return {"/opt/tmp/sock/metric_sdk1_seqpacket.sock", "/opt/tmp/sock/metric.sock", "/tmp/metric.sock"};
}

convoy::Result<std::pair<int, std::string>> getAgentSockPath(const SenderSettings& s) {
  LogFn log = s.log ? s.log : LogFn(defaultLog);
  std::string last = "no candidate paths";
  for (const std::string& path : agentSockCandidates(s)) {
    bool seq = endsWith(path, "seqpacket.sock");
    for (int attempt = 0; attempt < 3; attempt++) {
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      int err = ENAMETOOLONG;
      if (path.size() < sizeof(sa.sun_path)) {
        std::memcpy(sa.sun_path, path.data(), path.size());
        int fd = ::socket(AF_UNIX, (seq ? SOCK_SEQPACKET : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
          log(LogLevel::kInfo, convoy::Sprintf("using socket path: %s", path));
          return std::make_pair(fd, path);
        }
        err = errno;
        if (fd >= 0) ::close(fd);
      }
      last = convoy::Sprintf("dial %s %s: connect: %s", seq ? "unixpacket" : "unixgram", path, std::strerror(err));
      if (err == ENOENT) {
        if (s.debug) log(LogLevel::kWarn, convoy::Sprintf("didn't found the socket file %s", path));
        break;
      }
    }
  }
  return convoy::Unexpected(convoy::Errorf("metrics sdk can not get agent socket path: %s", last));
}

std::pair<std::unique_ptr<Writer>, convoy::Error> NewAgentWriter(const SenderSettings& s) {
  auto found = getAgentSockPath(s);
  if (!found) return {std::unique_ptr<Writer>(std::make_unique<errorWriter>()), found.error()};
  return {std::unique_ptr<Writer>(std::make_unique<agentWriter>(found->first, s.writeDeadline)), convoy::Error()};
}

sender::sender(std::unique_ptr<Writer> w, SenderSettings s) : settings_(std::move(s)), w_(std::move(w)) {}

void sender::logf(LogLevel level, std::string_view text) const {
  if (settings_.log) {
    settings_.log(level, text);
  } else {
    defaultLog(level, text);
  }
}

void sender::emit(std::string_view datagram) {
  convoy::Error last;
  for (int i = 0; i < 3; i++) {
    std::shared_lock lock(mu_);
    auto r = w_->Write(datagram);
    if (r) return;
    last = r.error();
  }
  if (settings_.inCorral) logf(LogLevel::kError, convoy::Sprintf("metrics write message error: %s", last));
  std::unique_lock lock(mu_);
  if (!w_->replaceable()) return;
  if (settings_.inCorral) logf(LogLevel::kError, "metrics agent socket re-connecting");
  auto found = getAgentSockPath(settings_);
  if (!found) {
    if (settings_.inCorral) logf(LogLevel::kError, convoy::Sprintf("metrics socket re-connect error: %s", found.error()));
    return;
  }
  (void)w_->Close();
  w_ = std::make_unique<agentWriter>(found->first, settings_.writeDeadline);
}

void sender::close() {
  // Exclusive: no write may be using the socket while it closes.
  std::unique_lock lock(mu_);
  (void)w_->Close();
}

}  // namespace metrics::v3
