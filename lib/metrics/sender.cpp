#include "lib/metrics/sender.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>

#include "lib/env/stdlog.h"
#include "lib/platform/format.h"

namespace metrics {

namespace {

std::mutex& settingsMu() {
  static std::mutex mu;
  return mu;
}
AgentSettings& settingsSlot() {
  static AgentSettings s;
  return s;
}
std::atomic<bool> gDebug{false};

void debugf(std::string_view text) {
  if (gDebug.load(std::memory_order_relaxed)) env::StdLog(text);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

convoy::Error sysErr(std::string_view op, std::string_view addr, int err) {
  return convoy::Error::New(convoy::Sprintf("dial %s %s: %s", op, addr, std::strerror(err)));
}

class metricsWriter : public Writer {
 public:
  explicit metricsWriter(std::string addr) : addr_(std::move(addr)) {}
  ~metricsWriter() override {
    for (int fd : conns_) ::close(fd);
  }

  const std::string& addr() const override { return addr_; }

  convoy::Result<size_t> Write(std::string_view datagram) override {
    int fd = getconn();
    if (fd < 0) {
      auto c = dialAgent(addr_);
      if (!c) {
        debugf(convoy::Sprintf("[DEBUG] basekit/metrics: conn err: %s\n", c.error()));
        return convoy::Unexpected(c.error());
      }
      fd = *c;
    }
    ssize_t n = ::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    if (n < 0) {
      convoy::Error err = convoy::Error::New(convoy::Sprintf("write %s: %s", addr_, std::strerror(errno)));
      debugf(convoy::Sprintf("[DEBUG] basekit/metrics: write err: %s\n", err));
      ::close(fd);
      return convoy::Unexpected(err);
    }
    putconn(fd);
    return static_cast<size_t>(n);
  }

 private:
  int getconn() {
    std::lock_guard lock(mu_);
    if (conns_.empty()) return -1;
    int fd = conns_.back();
    conns_.pop_back();
    return fd;
  }
  void putconn(int fd) {
    {
      std::lock_guard lock(mu_);
      if (conns_.size() < kMaxIdleConns) {
        conns_.push_back(fd);
        return;
      }
    }
    ::close(fd);
  }

  std::string addr_;
  std::mutex mu_;
  std::vector<int> conns_;
};

class blackholeWriter : public Writer {
 public:
  const std::string& addr() const override { return addr_; }
  convoy::Result<size_t> Write(std::string_view datagram) override { return datagram.size(); }
  bool discarding() const override { return true; }

 private:
  std::string addr_ = "blackhole";
};

struct WriterRegistry {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<Writer>, std::less<>> writers;
  blackholeWriter blackhole;
};

WriterRegistry& writers() {
  static WriterRegistry* r = new WriterRegistry;  // writers outlive every sender, also at exit
  return *r;
}

// The encode buffer of this thread: 64 KiB, reused.
std::string& wbuf() {
  thread_local std::string buf = [] {
    std::string b;
    b.reserve(65536);
    return b;
  }();
  buf.clear();
  return buf;
}

struct AggKey {
  std::string_view prefix, name;
  const cachedTags* tags;
  metricsType mt;
  bool operator==(const AggKey&) const = default;
};
struct AggKeyHash {
  size_t operator()(const AggKey& k) const noexcept {
    size_t h = std::hash<std::string_view>()(k.name);
    h ^= std::hash<std::string_view>()(k.prefix) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<const void*>()(k.tags) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ static_cast<size_t>(k.mt);
  }
};

void printMs(std::span<const metricEntity> ms) {
  std::string out = convoy::Sprintf("[DEBUG] basekit/metrics: sending %d metrics to server:\n", ms.size());
  std::vector<std::tuple<metricsType, std::string_view, std::string_view>> seen;
  for (const metricEntity& m : ms) {
    auto key = std::make_tuple(m.mt, m.prefix, std::string_view(m.name));
    bool dup = false;
    for (const auto& s : seen) dup = dup || s == key;
    if (dup) continue;
    seen.push_back(key);
    out += convoy::Sprintf("[DEBUG] %s '%s.%s'\n", String(m.mt), m.prefix, m.name);
  }
  env::StdLog(out);
}

void tooLarge(const metricEntity& m) {
  env::StdLog(convoy::Sprintf("[ERROR] basekit/metrics: %s '%s.%s' metrics too large\n", String(m.mt), m.prefix, m.name));
}

}  // namespace

AgentSettings CurrentAgentSettings() {
  std::lock_guard lock(settingsMu());
  return settingsSlot();
}

void SetAgentSettings(AgentSettings s) {
  std::lock_guard lock(settingsMu());
  gDebug.store(s.debug, std::memory_order_relaxed);
  settingsSlot() = std::move(s);
}

std::string DefaultAgentAddress() {
  std::lock_guard lock(settingsMu());
  return settingsSlot().defaultAddr;
}

bool DebugEnabled() { return gDebug.load(std::memory_order_relaxed); }

bool isAgentSidecar(const env::Lookup& vars) { return vars("GAUGEHUB2_SIDECAR") == "1"; }

std::vector<std::string> defaultSocketCandidates(const env::Lookup& vars) {
  if (isAgentSidecar(vars)) return {"/sidecar/sock/metric_sdk1_seqpacket.sock", "/sidecar/sock/metric.sock"};
  return {"/opt/tmp/sock/metric_sdk1_seqpacket.sock", "/opt/tmp/sock/metric.sock", "/tmp/metric.sock"};
}

std::string defaultAgentAddress(const env::Lookup& vars) {
  std::string ip = vars("CORRAL_HOST_IP");
  const char* ws = " \t\n\r\v\f";
  size_t b = ip.find_first_not_of(ws);
  if (b == std::string::npos) return "127.0.0.1:9123";
  size_t e = ip.find_last_not_of(ws);
  return ip.substr(b, e - b + 1) + ":9123";
}

convoy::Result<int> dialAgent(const std::string& addr) {
  if (!addr.empty() && addr[0] == '/') {
    bool seq = endsWith(addr, "seqpacket.sock");
    const char* net = seq ? "unixpacket" : "unixgram";
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (addr.size() >= sizeof(sa.sun_path)) return convoy::Unexpected(sysErr(net, addr, ENAMETOOLONG));
    std::memcpy(sa.sun_path, addr.data(), addr.size());
    int fd = ::socket(AF_UNIX, (seq ? SOCK_SEQPACKET : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return convoy::Unexpected(sysErr(net, addr, errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
      int err = errno;
      ::close(fd);
      return convoy::Unexpected(sysErr(net, addr, err));
    }
    return fd;
  }
  // host:port, an IPv6 host in brackets.
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return convoy::Unexpected(convoy::Error::New("dial udp " + addr + ": missing port in address"));
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return convoy::Unexpected(convoy::Error::New("dial udp " + addr + ": too many colons in address"));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return convoy::Unexpected(convoy::Error::New("dial udp " + addr + ": " + ::gai_strerror(rc)));
  int lastErr = ECONNREFUSED;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      ::freeaddrinfo(res);
      return fd;
    }
    lastErr = errno;
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return convoy::Unexpected(sysErr("udp", addr, lastErr));
}

std::string getSocketPath(const std::vector<std::string>& candidates, bool debug) {
  for (const std::string& path : candidates) {
    for (int attempt = 0; attempt < 3; attempt++) {
      auto c = dialAgent(path);
      if (c) {
        ::close(*c);
        if (debug) env::StdLog(convoy::Sprintf("[DEBUG] basekit/metrics: using socket path: %s\n", path));
        return path;
      }
      if (c.error().Text().find("No such file") != std::string::npos) break;
    }
  }
  return "";
}

Writer* getOrCreateWriter(const std::string& addr) {
  WriterRegistry& r = writers();
  if (addr == "blackhole") return &r.blackhole;
  std::lock_guard lock(r.mu);
  auto it = r.writers.find(addr);
  if (it != r.writers.end()) return it->second.get();
  auto w = std::make_unique<metricsWriter>(addr);
  Writer* raw = w.get();
  r.writers.emplace(addr, std::move(w));
  return raw;
}

sender::sender(Writer* w, bool batch) : initial_(std::make_unique<Mode>(Mode{batch, w})), mode_(initial_.get()) {}

std::unique_ptr<senderInterface> newSender(const std::string& addr) {
  AgentSettings s = CurrentAgentSettings();
  if (addr == s.defaultAddr && !s.socketPath.empty()) {
    return std::make_unique<sender>(getOrCreateWriter(s.socketPath), true);
  }
  return std::make_unique<sender>(getOrCreateWriter(addr), false);
}

void sender::Send(std::span<metricEntity> ms) {
  if (DebugEnabled()) printMs(ms);
  const Mode* mode = mode_.load(std::memory_order_acquire);
  if (mode->w->discarding()) {
    std::call_once(switchOnce_, [&] {
      std::string path = getSocketPath(CurrentAgentSettings().candidates, DebugEnabled());
      probed_ = std::make_unique<Mode>(Mode{true, getOrCreateWriter(path)});
      mode_.store(probed_.get(), std::memory_order_release);
    });
    mode = mode_.load(std::memory_order_acquire);
  }
  if (mode->batch) {
    std::span<const metricEntity> rest(ms.data(), ms.size());
    while (!rest.empty()) rest = rest.subspan(sendbunch(mode->w, rest));
    return;
  }
  sendSingle(mode->w, ms);
}

size_t sender::sendbunch(Writer* w, std::span<const metricEntity> ms) {
  size_t size = 3, n = 0;
  for (const metricEntity& m : ms) {
    size += m.MarshalSize();
    if (size >= kMaxBatchDatagram) {
      if (n == 0) {
        tooLarge(m);
        return 1;
      }
      break;
    }
    n++;
  }
  std::string& buf = wbuf();
  msgpackAppendArrayHeader(buf, static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; i++) ms[i].AppendTo(buf);
  (void)w->Write(buf);
  return n;
}

void sender::sendSingle(Writer* w, std::span<const metricEntity> ms) {
  for (const metricEntity& m : ms) {
    // Elements carry 16-bit lengths: a longer name or tag string cannot be
    // written correctly, so the record is dropped rather than sent garbled.
    size_t full = m.prefix.empty() ? m.name.size() : m.prefix.size() + 1 + m.name.size();
    size_t tags = m.tagEntry ? m.tagEntry->tb.size() : 0;
    if (full > 0xFFFF || tags > 0xFFFF) {
      tooLarge(m);
      continue;
    }
    std::string& buf = wbuf();
    m.AppendTo(buf);
    (void)w->Write(buf);
  }
}

size_t mergeCounters(metricEntities& ms) {
  thread_local std::unordered_map<AggKey, size_t, AggKeyHash> m;
  thread_local std::vector<size_t> keys;
  m.clear();
  keys.clear();
  for (size_t i = 0; i < ms.size(); i++) {
    const metricEntity& e = ms[i];
    AggKey k{e.prefix, e.name, e.tagEntry.get(), e.mt};
    auto [it, inserted] = m.try_emplace(k, i);
    if (inserted) {
      keys.push_back(i);
    } else {
      ms[it->second].v += e.v;
    }
  }
  m.clear();
  for (size_t j = 0; j < keys.size(); j++) {
    if (keys[j] != j) ms[j] = std::move(ms[keys[j]]);
  }
  return keys.size();
}

void sender::SendCounter(metricEntities& ms) {
  if (ms.empty()) return;
  if (!agg_.load(std::memory_order_relaxed)) {
    Send(ms);
    return;
  }
  size_t n = mergeCounters(ms);
  Send(std::span<metricEntity>(ms.data(), n));
}

}  // namespace metrics
