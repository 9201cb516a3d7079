#include "lib/qgate/dns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "lib/env/discovery.h"
#include "lib/logging/log.h"

namespace qgate {

DNSSettings& GlobalDNSSettings() {
  static DNSSettings s;
  return s;
}

namespace {

uint64_t randomNumber() {
  static std::mutex mu;
  static std::mt19937_64 r{std::random_device{}()};
  std::lock_guard lock(mu);
  return r();
}

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

int millisLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left < 0 ? 0 : int(left);
}

// "host:port" or "[v6]:port" into its parts.
bool splitHostPort(const std::string& s, std::string* host, std::string* port) {
  if (!s.empty() && s[0] == '[') {
    auto close = s.find(']');
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    *host = s.substr(1, close - 1);
    *port = s.substr(close + 2);
    return true;
  }
  auto colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  *host = s.substr(0, colon);
  *port = s.substr(colon + 1);
  return true;
}

std::string sockName(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = {0};
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return fmt::format("{}:{}", host, port);
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
  port = ntohs(a->sin6_port);
  return fmt::format("[{}]:{}", host, port);
}

// Skips a possibly compressed name at *p.
bool skipName(const std::vector<uint8_t>& m, size_t* p) {
  for (int labels = 0; labels < 128; ++labels) {
    if (*p >= m.size()) return false;
    uint8_t len = m[*p];
    if (len == 0) {
      *p += 1;
      return true;
    }
    if ((len & 0xC0) == 0xC0) {
      if (*p + 2 > m.size()) return false;
      *p += 2;
      return true;
    }
    if ((len & 0xC0) != 0) return false;
    *p += 1 + size_t(len);
  }
  return false;
}

// Whether the answer belongs to the query: same ID, a response, and the same
// question (the name compared without regard to case).
bool answers(const std::vector<uint8_t>& query, const std::vector<uint8_t>& m) {
  if (m.size() < 12 || be16(m.data()) != be16(query.data()) || (m[2] & 0x80) == 0) return false;
  if (be16(m.data() + 4) != 1) return false;
  size_t qp = 12, mp = 12;
  if (!skipName(query, &qp)) return false;
  size_t qlen = qp + 4 - 12;
  if (m.size() < 12 + qlen) return false;
  for (size_t i = 0; i < qlen; ++i) {
    uint8_t a = query[12 + i], b = m[mp + i];
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

convoy::Error timeoutError(const char* op, const std::string& net, int fd, const std::string& server) {
  return convoy::Error::New(fmt::format("{} {} {}->{}: i/o timeout", op, net, sockName(fd), server));
}

convoy::Error sysError(const char* op, const std::string& net, const std::string& server) {
  return convoy::Error::New(fmt::format("{} {} {}: {}", op, net, server, std::strerror(errno)));
}

// Waits for the events on fd until the deadline; 0 on time-out.
int waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, millisLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

convoy::Result<std::vector<uint8_t>> exchangeUDP(const DNSClient& c, const addrinfo* ai, const std::string& server,
                                                 const std::vector<uint8_t>& query) {
  Fd s(::socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return convoy::Unexpected(sysError("dial", "udp", server));
  if (::connect(s.fd, ai->ai_addr, ai->ai_addrlen) != 0) return convoy::Unexpected(sysError("dial", "udp", server));
  auto writeBy = std::chrono::steady_clock::now() + c.WriteTimeout;
  if (waitFor(s.fd, POLLOUT, writeBy) <= 0) return convoy::Unexpected(timeoutError("write", "udp", s.fd, server));
  if (::send(s.fd, query.data(), query.size(), 0) < 0) return convoy::Unexpected(sysError("write", "udp", server));
  auto readBy = std::chrono::steady_clock::now() + c.ReadTimeout;
  std::vector<uint8_t> buf(std::max<size_t>(c.UDPSize, 512));
  for (;;) {
    int r = waitFor(s.fd, POLLIN, readBy);
    if (r < 0) return convoy::Unexpected(sysError("read", "udp", server));
    if (r == 0) return convoy::Unexpected(timeoutError("read", "udp", s.fd, server));
    ssize_t n = ::recv(s.fd, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return convoy::Unexpected(sysError("read", "udp", server));
    }
    std::vector<uint8_t> m(buf.begin(), buf.begin() + n);
    if (answers(query, m)) return m;  // anything else is dropped
  }
}

bool readFull(int fd, uint8_t* p, size_t n, std::chrono::steady_clock::time_point deadline, bool* timedOut) {
  while (n > 0) {
    int r = waitFor(fd, POLLIN, deadline);
    if (r <= 0) {
      *timedOut = r == 0;
      return false;
    }
    ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

convoy::Result<std::vector<uint8_t>> exchangeTCP(const DNSClient& c, const addrinfo* ai, const std::string& server,
                                                 const std::vector<uint8_t>& query) {
  Fd s(::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd < 0) return convoy::Unexpected(sysError("dial", "tcp", server));
  auto dialBy = std::chrono::steady_clock::now() + c.DialTimeout;
  if (::connect(s.fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return convoy::Unexpected(sysError("dial", "tcp", server));
    if (waitFor(s.fd, POLLOUT, dialBy) <= 0)
      return convoy::Unexpected(convoy::Error::New(fmt::format("dial tcp {}: i/o timeout", server)));
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      errno = err;
      return convoy::Unexpected(sysError("dial", "tcp", server));
    }
  }
  std::vector<uint8_t> out;
  put16(out, uint16_t(query.size()));
  out.insert(out.end(), query.begin(), query.end());
  auto writeBy = std::chrono::steady_clock::now() + c.WriteTimeout;
  for (size_t off = 0; off < out.size();) {
    if (waitFor(s.fd, POLLOUT, writeBy) <= 0) return convoy::Unexpected(timeoutError("write", "tcp", s.fd, server));
    ssize_t n = ::send(s.fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return convoy::Unexpected(sysError("write", "tcp", server));
    off += size_t(n);
  }
  auto readBy = std::chrono::steady_clock::now() + c.ReadTimeout;
  for (;;) {
    uint8_t lenBytes[2];
    bool timedOut = false;
    if (!readFull(s.fd, lenBytes, 2, readBy, &timedOut))
      return convoy::Unexpected(timedOut ? timeoutError("read", "tcp", s.fd, server) : sysError("read", "tcp", server));
    std::vector<uint8_t> m(be16(lenBytes));
    if (!readFull(s.fd, m.data(), m.size(), readBy, &timedOut))
      return convoy::Unexpected(timedOut ? timeoutError("read", "tcp", s.fd, server) : sysError("read", "tcp", server));
    if (answers(query, m)) return m;
  }
}

// The name-server entries of a resolver file.
convoy::Result<std::vector<std::string>> readResolvConf(const std::string& path) {
  std::ifstream in(path);
  if (!in) return convoy::Unexpected(convoy::Error::New(fmt::format("open {}: {}", path, std::strerror(errno))));
  std::vector<std::string> servers;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::istringstream fields(line);
    std::string key, value;
    fields >> key >> value;
    if (key == "nameserver" && !value.empty()) servers.push_back(value);
  }
  if (in.bad()) return convoy::Unexpected(convoy::Error::New(fmt::format("read {}: {}", path, std::strerror(errno))));
  return servers;
}

}  // namespace

namespace internal {

std::string rcodeName(int rcode) {
  static constexpr const char* kNames[] = {"NOERROR", "FORMERR",  "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
                                           "YXDOMAIN", "YXRRSET", "NXRRSET",  "NOTAUTH",  "NOTZONE"};
  if (rcode >= 0 && size_t(rcode) < std::size(kNames)) return kNames[rcode];
  return "";
}

convoy::Result<std::vector<uint8_t>> buildQuery(uint16_t id, const std::string& host, uint16_t udpSize) {
  std::vector<uint8_t> q;
  put16(q, id);
  put16(q, 0x0100);  // recursion desired
  put16(q, 1);       // one question
  put16(q, 0);
  put16(q, 0);
  put16(q, udpSize > 512 ? 1 : 0);
  std::string fqdn = host.ends_with('.') ? host : host + ".";
  if (fqdn.size() > 254) return convoy::Unexpected(convoy::Error::New("dns: domain name too long: " + host));
  if (fqdn != ".") {
    size_t start = 0;
    while (start < fqdn.size()) {
      size_t dot = fqdn.find('.', start);
      size_t len = dot - start;
      if (len == 0 || len > 63) return convoy::Unexpected(convoy::Error::New("dns: bad domain name: " + host));
      q.push_back(uint8_t(len));
      q.insert(q.end(), fqdn.begin() + long(start), fqdn.begin() + long(dot));
      start = dot + 1;
    }
  }
  q.push_back(0);
  put16(q, 1);  // A
  put16(q, 1);  // IN
  if (udpSize > 512) {
    // EDNS0: root name, OPT, the payload size as class, DNSSEC-OK clear, no data.
    q.push_back(0);
    put16(q, 41);
    put16(q, udpSize);
    put16(q, 0);
    put16(q, 0);
    put16(q, 0);
  }
  return q;
}

convoy::Result<std::vector<uint8_t>> exchange(const DNSClient& c, const std::string& server,
                                              const std::vector<uint8_t>& query) {
  std::string host, port;
  if (!splitHostPort(server, &host, &port))
    return convoy::Unexpected(convoy::Error::New(fmt::format("address {}: missing port in address", server)));
  addrinfo hints{};
  hints.ai_socktype = c.Net == "tcp" ? SOCK_STREAM : SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0 || res == nullptr)
    return convoy::Unexpected(convoy::Error::New(fmt::format("dial {} {}: {}", c.Net, server, gai_strerror(rc))));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(res, freeaddrinfo);
  if (c.Net == "tcp") return exchangeTCP(c, res, server, query);
  if (c.Net == "udp") return exchangeUDP(c, res, server, query);
  return convoy::Unexpected(convoy::Error::New("dns: unknown network " + c.Net));
}

}  // namespace internal

convoy::Result<DirectDNSResolver> NewDirectDNSResolver(DirectDNSConfig& c) {
  if (c.Servers.empty()) {
    if (c.ConfFile.empty()) return convoy::Unexpected(convoy::Error::New("must set servers or resolv.conf"));
    if (::access(c.ConfFile.c_str(), F_OK) != 0)
      return convoy::Unexpected(convoy::Error::New("no such file or directory: " + c.ConfFile));
    auto servers = readResolvConf(c.ConfFile);
    if (!servers) return convoy::Unexpected(servers.error());
    c.Servers = std::move(*servers);
  }
  if (c.UDPSize == 0) c.UDPSize = 512;
  if (c.Net.empty()) c.Net = "udp";
  if (c.Servers.empty()) return convoy::Unexpected(convoy::Error::New("found none server from conf" + c.ConfFile));

  DirectDNSResolver r;
  for (const std::string& s : c.Servers) {
    std::string host, port;
    if (s.find(':') == std::string::npos) {
      r.Servers.push_back(s + ":53");
    } else if (!(s.front() == '[' && splitHostPort(s, &host, &port)) && s.find(':') != s.rfind(':')) {
      // A bare IPv6 address: bracket it and give it the DNS port.
      r.Servers.push_back("[" + s + "]:53");
    } else {
      r.Servers.push_back(s);
    }
  }
  r.RetryTimes = 2 * int64_t(r.Servers.size()) - 1;
  r.Type = c.Type;
  const DNSSettings& st = GlobalDNSSettings();
  r.Client = DNSClient{c.Net, c.UDPSize, st.dialTimeout, st.writeTimeout, st.readTimeout};
  return r;
}

convoy::Result<std::vector<std::string>> DirectDNSResolver::LookupHost(const std::string& host) const {
  return attempt(host, RetryTimes);
}

convoy::Result<std::vector<std::string>> DirectDNSResolver::attempt(const std::string& host, int64_t retries) const {
  auto query = internal::buildQuery(uint16_t(randomNumber()), host, Client.UDPSize);
  if (!query) return convoy::Unexpected(query.error());
  if (Servers.empty()) return convoy::Unexpected(convoy::Error::New("no dns server found"));
  const int64_t n = int64_t(Servers.size());
  size_t index = Type == kDNSQueryInOrder ? size_t(n - 1 - (retries % n)) : size_t(randomNumber() % uint64_t(n));
  auto answer = internal::exchange(Client, Servers[index], *query);
  if (!answer) {
    if (answer.error().Text().ends_with("i/o timeout") && retries > 0) return attempt(host, retries - 1);
    return convoy::Unexpected(answer.error());
  }
  const std::vector<uint8_t>& m = *answer;
  int rcode = m[3] & 0x0F;
  if (rcode != 0) return convoy::Unexpected(convoy::Error::New(internal::rcodeName(rcode)));

  std::vector<std::string> ips;
  size_t p = 12;
  const int qd = be16(m.data() + 4), an = be16(m.data() + 6);
  auto malformed = [] { return convoy::Unexpected(convoy::Error::New("dns: overflow unpacking the answer")); };
  for (int i = 0; i < qd; ++i) {
    if (!skipName(m, &p) || p + 4 > m.size()) return malformed();
    p += 4;
  }
  for (int i = 0; i < an; ++i) {
    if (!skipName(m, &p) || p + 10 > m.size()) return malformed();
    uint16_t type = be16(&m[p]), cls = be16(&m[p + 2]), rdlen = be16(&m[p + 8]);
    p += 10;
    if (p + rdlen > m.size()) return malformed();
    if (type == 1 && cls == 1 && rdlen == 4) ips.push_back(fmt::format("{}.{}.{}.{}", m[p], m[p + 1], m[p + 2], m[p + 3]));
    p += rdlen;
  }
  return ips;
}

convoy::Result<std::vector<std::string>> DirectDNSLookup(const std::string& name) {
  DirectDNSConfig c;
  c.ConfFile = GlobalDNSSettings().resolvConf;
  c.UDPSize = 40960;
  c.Type = kDNSQueryRandom;
  auto r = NewDirectDNSResolver(c);
  if (!r) {
    logging::Error("new dns resolve failed, err %s", r.error().Text());
    return convoy::Unexpected(r.error());
  }
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t colon = name.find(':', start);
    parts.push_back(name.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  const std::string& host = parts[0];
  auto ips = r->LookupHost(host);
  if (!ips) {
    logging::Error("dns lookup moniker %s failed, err %s", host, ips.error().Text());
    return convoy::Unexpected(ips.error());
  }
  std::vector<std::string> out;
  for (const std::string& ip : *ips) out.push_back(parts.size() == 2 ? fmt::format("{}:{}", ip, parts[1]) : ip);
  return out;
}

convoy::Result<std::vector<std::string>> ConsulLookup(const std::string& name) {
  auto eps = env::discovery::LookupName(convoy::Background(), name);
  if (!eps) return convoy::Unexpected(eps.error());
  std::vector<std::string> out;
  for (const auto& e : *eps) out.push_back(e.Addr);
  return out;
}

}  // namespace qgate
