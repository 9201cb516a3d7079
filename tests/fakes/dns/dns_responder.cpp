#include "tests/fakes/dns/dns_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace convoy::tests {

namespace {

std::atomic<uint64_t> gSeq{0};

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, uint16_t(v >> 16));
  put16(b, uint16_t(v));
}
void putName(std::vector<uint8_t>& b, const std::string& name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    b.push_back(uint8_t(dot - start));
    b.insert(b.end(), name.begin() + long(start), name.begin() + long(dot));
    start = dot + 1;
  }
  b.push_back(0);
}

}  // namespace

convoy::Error DnsResponder::Start() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  if (fd_ < 0 || inet_pton(AF_INET, host_.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return convoy::Error::New("dns responder: cannot bind " + host_);
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { serve(); });
  return {};
}

void DnsResponder::Stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (stopFd_ >= 0) ::close(stopFd_);
  fd_ = stopFd_ = -1;
}

void DnsResponder::SetA(const std::string& name, std::vector<std::string> ips) {
  std::lock_guard lock(mu_);
  table_[name] = Entry{Kind::kA, std::move(ips), {}};
}
void DnsResponder::SetCnameOnly(const std::string& name, const std::string& target) {
  std::lock_guard lock(mu_);
  table_[name] = Entry{Kind::kCnameOnly, {}, target};
}
void DnsResponder::Set(const std::string& name, Kind kind) {
  std::lock_guard lock(mu_);
  table_[name] = Entry{kind, {}, {}};
}
void DnsResponder::SetDefault(Kind kind) {
  std::lock_guard lock(mu_);
  default_ = kind;
}
void DnsResponder::SetDecoy(bool on) {
  std::lock_guard lock(mu_);
  decoy_ = on;
}
std::vector<DnsResponder::Query> DnsResponder::Queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

void DnsResponder::serve() {
  std::vector<uint8_t> buf(65536);
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 12) continue;
    const uint8_t* m = buf.data();
    Query q{gSeq.fetch_add(1), be16(m), "", 0, false, 0};
    size_t pos = 12;
    bool ok = true;
    while (pos < size_t(n) && m[pos] != 0) {
      size_t len = m[pos];
      if (pos + 1 + len > size_t(n)) {
        ok = false;
        break;
      }
      if (!q.name.empty()) q.name += '.';
      for (size_t i = 0; i < len; ++i) q.name += char(std::tolower(m[pos + 1 + i]));
      pos += 1 + len;
    }
    if (!ok || pos + 5 > size_t(n)) continue;
    size_t qEnd = pos + 5;
    q.type = be16(m + pos + 1);
    if (be16(m + 10) > 0 && qEnd + 11 <= size_t(n) && m[qEnd] == 0 && be16(m + qEnd + 1) == 41) {
      q.edns = true;
      q.ednsSize = be16(m + qEnd + 3);
    }
    Entry e;
    bool decoy;
    {
      std::lock_guard lock(mu_);
      queries_.push_back(q);
      auto it = table_.find(q.name);
      e = it != table_.end() ? it->second : Entry{default_, {}, {}};
      decoy = decoy_;
    }
    if (e.kind == Kind::kSilent) continue;
    auto reply = [&](uint16_t id) {
      std::vector<uint8_t> r;
      put16(r, id);
      uint16_t rcode = e.kind == Kind::kNxdomain ? 3 : e.kind == Kind::kServfail ? 2 : 0;
      put16(r, uint16_t(0x8180 | rcode));
      put16(r, 1);
      uint16_t an = e.kind == Kind::kA ? uint16_t(e.ips.size()) : e.kind == Kind::kCnameOnly ? 1 : 0;
      put16(r, an);
      put16(r, 0);
      put16(r, 0);
      r.insert(r.end(), m + 12, m + qEnd);  // the question as asked
      if (e.kind == Kind::kA) {
        for (const std::string& ip : e.ips) {
          put16(r, 0xC00C);
          put16(r, 1);
          put16(r, 1);
          put32(r, 60);
          put16(r, 4);
          in_addr a{};
          inet_pton(AF_INET, ip.c_str(), &a);
          const uint8_t* b = reinterpret_cast<const uint8_t*>(&a);
          r.insert(r.end(), b, b + 4);
        }
      } else if (e.kind == Kind::kCnameOnly) {
        std::vector<uint8_t> target;
        putName(target, e.target);
        put16(r, 0xC00C);
        put16(r, 5);
        put16(r, 1);
        put32(r, 60);
        put16(r, uint16_t(target.size()));
        r.insert(r.end(), target.begin(), target.end());
      }
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    };
    if (decoy) reply(uint16_t(q.id + 1));
    reply(q.id);
  }
}

}  // namespace convoy::tests
