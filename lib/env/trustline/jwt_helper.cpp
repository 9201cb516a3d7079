#include "lib/env/trustline/jwt_helper.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/env/env.h"
#include "lib/env/svid.h"
#include "lib/logging/log.h"

namespace env::trustline {

const convoy::Error ErrTokenEmpty = convoy::Error::New("the token is empty");

namespace {

constexpr std::string_view kFallbackMarker = "FALLBACK_TRUSTLINE_AGENT";

std::string trimToken(std::string_view s) {
  constexpr std::string_view cut = "\n\r\t \"'";
  size_t b = s.find_first_not_of(cut);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(cut);
  return std::string(s.substr(b, e - b + 1));
}

bool fileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

convoy::Error sysErr(std::string what, int e) { return convoy::Error::New(what + ": " + std::strerror(e)); }

// An owned descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

JwtHelper::JwtHelper(HelperSettings s)
    : s_(std::move(s)),
      clock_(s_.clock ? *s_.clock : convoy::RealClock()),
      emitter_(s_.emitter ? s_.emitter : metrics::Default()),
      identityFile_(s_.identityFile ? *s_.identityFile : DefaultIdentityFile()) {
  if (!s_.moniker) s_.moniker = [] { return env::MONIKER(); };
  if (!s_.newClient) s_.newClient = [](const std::string& addr) { return NewWorkloadClient(addr); };
  auto c = convoy::WithCancel(convoy::Background());
  ctx_ = c.ctx;
  cancel_ = c.cancel;
}

JwtHelper::~JwtHelper() { StopDaemonRoutine(); }

void JwtHelper::StopDaemonRoutine() {
  cancel_();
  worker_ = std::jthread();
}

void JwtHelper::log(std::string_view level, std::string_view line) {
  if (s_.log) return s_.log(level, line);
  if (level == "error") logging::Error("%s", std::string(line));
  else logging::Warn("%s", std::string(line));
}

void JwtHelper::EmitCounter(std::string_view name, const metrics::Tags& extra) {
  metrics::Tags tags = extra;
  tags.insert(tags.end(), s_.tags.begin(), s_.tags.end());
  if (convoy::Error err = emitter_->EmitCounter(s_.metricPrefix, name, 1, tags)) {
    log("warn", "security.trustline.jwt_helper metrics EmitCounter error: " + err.Text());
  }
}

void JwtHelper::setToken(std::string token, std::string source) {
  std::unique_lock lk(tokenMu_);
  token_ = std::move(token);
  source_ = std::move(source);
}

std::string JwtHelper::tokenSource() const {
  std::shared_lock lk(tokenMu_);
  return source_;
}

std::string JwtHelper::socketPath() const {
  std::shared_lock lk(tokenMu_);
  return socketPath_;
}

convoy::Result<std::string> JwtHelper::GetJwtSVID() {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
  int64_t last;
  {
    std::shared_lock lk(tokenMu_);
    last = lastRefresh_;
  }
  if (now - last >= std::chrono::duration_cast<std::chrono::seconds>(s_.refreshAge).count()) {
    if (convoy::Error err = refreshSVID(now)) log("error", "security.trustline.jwt_helper refreshSVID error: " + err.Text());
    if (convoy::Error err = refreshIdentity())
      log("error", "security.trustline.jwt_helper refreshIdentity error: " + err.Text());
  }
  std::shared_lock lk(tokenMu_);
  if (token_.empty()) {
    lk.unlock();
    EmitCounter("get_token_error");
    return convoy::Unexpected(ErrTokenEmpty);
  }
  return token_;
}

convoy::Error JwtHelper::refreshSVID(int64_t nowUnix) {
  std::lock_guard rl(refreshMu_);
  convoy::Error err = refreshLocked();
  std::unique_lock lk(tokenMu_);
  lastRefresh_ = nowUnix;
  return err;
}

convoy::Error JwtHelper::refreshLocked() {
  Snapshot snap{s_.vars("SEC_TOKEN_PATH"), s_.vars("SEC_TOKEN_STRING"), s_.vars("GET_SEC_TOKEN_STRING_FROM_DAEMON"),
                s_.vars("SECWING_SEC_MONIKER"), s_.vars("SECWING_SEC_USER")};
  if (!snap.tokenString.empty()) {
    getTokenFromStr(snap.tokenString);
    return {};
  }
  if (snap.daemon == "1" && (!snap.daemonMoniker.empty() || !snap.daemonUser.empty())) {
    pullTokenFromVistaAgentDaemon(snap);
    return {};
  }
  if (!snap.tokenPath.empty()) {
    auto [fallBack, err] = getTokenFromPath(snap.tokenPath);
    if (!fallBack) {
      if (err) EmitCounter("get_token_error");
      return err;
    }
  }
  bool changed = refreshAgentSocketPath();
  if (socketPath().empty()) return {};
  if (convoy::Error err = pullTokenFromDaemon(changed)) {
    EmitCounter("get_token_error");
    return err;
  }
  return {};
}

void JwtHelper::getTokenFromStr(const std::string& s) {
  setToken(trimToken(s), "sec_token_string");
  EmitCounter("get_token_from_string");
}

std::pair<bool, convoy::Error> JwtHelper::getTokenFromPath(const std::string& path) {
  const bool fallBack = enableFallBack(s_.vars("FALLBACK_TRUSTLINE_AGENT"));
  std::string raw;
  int e = 0;
  {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) e = errno;
    char buf[4096];
    while (f.fd >= 0) {
      ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        e = errno;
        break;
      }
      if (n == 0) break;
      raw.append(buf, static_cast<size_t>(n));
    }
  }
  if (e != 0) {
    EmitCounter("fetch_token_path_error");
    // Names the file, never its content.
    return {fallBack, sysErr("read token file " + path, e)};
  }
  std::string content = trimToken(raw);
  if (fallBack || content == kFallbackMarker) return {true, {}};
  setToken(std::move(content), "sec_token_path");
  return {false, {}};
}

bool JwtHelper::refreshAgentSocketPath() {
  std::string candidate;
  std::string set = s_.vars("TRUSTLINE_AGENT_SOCKET_PATH");
  if (!set.empty()) {
    if (fileExists(set)) candidate = set;
  } else {
    for (const auto& p : s_.agentSocketPaths) {
      if (fileExists(p)) {
        candidate = p;
        break;
      }
    }
  }
  if (candidate.empty()) return false;
  std::unique_lock lk(tokenMu_);
  if (candidate == socketPath_) return false;
  socketPath_ = candidate;
  return true;
}

convoy::Error JwtHelper::pullTokenFromDaemon(bool changed) {
  if (!client_ || changed) {
    client_.reset();
    auto c = s_.newClient("unix://" + socketPath());
    if (!c) {
      EmitCounter("get_token_from_agent_fail");
      return c.error();
    }
    client_ = std::move(*c);
  }
  auto svids = client_->FetchJWTSVIDs(s_.audience, s_.fetchTimeout);
  if (!svids) {
    EmitCounter("get_token_from_agent_fail");
    return svids.error();
  }
  if (svids->empty()) return {};
  const std::string wanted = s_.moniker();
  const JWTSVID* chosen = nullptr;
  for (const auto& sv : *svids) {
    TrustlineIdentity ti;
    ti.spiffeID = sv.ID;
    ti.Expiry = sv.Expiry;
    if (ti.ValidateTrustline()) continue;
    if (ti.ID == wanted || wanted == "-") {
      chosen = &sv;
      break;
    }
  }
  if (!chosen) chosen = &svids->front();
  EmitCounter("get_token");
  setToken(trimToken(chosen->Token), "trustline_agent");
  return {};
}

void JwtHelper::pullTokenFromVistaAgentDaemon(const Snapshot& snap) {
  Fd sock;
  sock.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock.fd < 0) return;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (s_.vistaSocketPath.size() >= sizeof(sa.sun_path)) return;
  std::memcpy(sa.sun_path, s_.vistaSocketPath.c_str(), s_.vistaSocketPath.size() + 1);
  // A daemon that stops answering must not hold the refresh lock for ever.
  timeval tv{};
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(s_.fetchTimeout).count();
  tv.tv_sec = us / 1000000;
  tv.tv_usec = us % 1000000;
  ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
  nlohmann::ordered_json cmd;
  cmd["cmd"] = 1;
  cmd["moniker"] = snap.daemonMoniker;
  cmd["user"] = snap.daemonUser;
  auto sendAll = [&](const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(sock.fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  };
  if (!sendAll(cmd.dump()) || !sendAll("\n")) return;
  std::string line;
  char buf[4096];
  constexpr size_t kMaxLine = 1 << 20;
  while (true) {
    ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // closed or failed before a line feed
    line.append(buf, static_cast<size_t>(n));
    if (auto lf = line.find('\n'); lf != std::string::npos) {
      setToken(line.substr(0, lf), "vista_agent");
      return;
    }
    if (line.size() > kMaxLine) return;
  }
}

convoy::Error JwtHelper::refreshIdentity() {
  std::shared_lock lk(tokenMu_);
  if (token_.empty()) return {};
  CONVOY_ASSIGN_OR_RETURN(SyncInformation si, syncInformation(token_, source_, clock_));
  return identityFile_.writeContentToMemfd(si.ToJSON().dump());
}

void JwtHelper::daemonRoutine() {
  while (!ctx_.Done()) {
    bool first;
    {
      std::unique_lock lk(tokenMu_);
      first = !firstPass_;
      firstPass_ = true;
    }
    if (!first) {
      const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
      if (convoy::Error err = refreshSVID(now))
        log("error", "security.trustline.jwt_helper refreshSVID error: " + err.Text());
    }
    if (convoy::Error err = refreshIdentity())
      log("error", "security.trustline.jwt_helper refreshIdentity error: " + err.Text());
    if (!clock_.SleepFor(ctx_, s_.period)) break;
  }
}

void JwtHelper::StartDaemonRoutine() {
  if (worker_.joinable()) return;
  worker_ = std::jthread([this] {
    try {
      daemonRoutine();
    } catch (const std::exception& e) {
      // A fault ends the worker only; the identity file goes with it.
      log("error", std::string("security.trustline.jwt_helper worker stopped: ") + e.what());
      identityFile_.unMapMemfd();
    }
  });
}

JwtHelper& DefaultHelper() {
  static JwtHelper* h = new JwtHelper();
  return *h;
}

convoy::Result<std::string> GetJwtSVID() { return DefaultHelper().GetJwtSVID(); }

void StartDaemonRoutine() {
  static std::once_flag once;
  std::call_once(once, [] { DefaultHelper().StartDaemonRoutine(); });
}

void StopDaemonRoutine() { DefaultHelper().StopDaemonRoutine(); }

}  // namespace env::trustline
