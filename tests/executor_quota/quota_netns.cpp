#include "tests/executor_quota/quota_netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace convoy::tests::quota_ns {

namespace {

constexpr char kResolvConf[] = "/etc/resolv.conf";

std::string nsOf(const char* kind) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(std::string("/proc/self/ns/") + kind, ec);
  return ec ? std::string() : target.string();
}

convoy::Error sysError(const std::string& what) { return convoy::Error::New(what + ": " + std::strerror(errno)); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

uint16_t idOf(const uint8_t* m) { return uint16_t(m[0] << 8 | m[1]); }

}  // namespace

std::string ServiceName(const std::string& domain) { return "convoy-qgate.convoy.svc." + domain; }

std::string CannotUnshare() {
  if (::geteuid() != 0)
    return "the quota path runs in its own network and mount namespaces, which needs root (CI runs as root)";
  for (const char* p : {"/usr/bin/unshare", "/bin/unshare"})
    if (::access(p, X_OK) == 0) return "";
  return "the unshare program (util-linux) is missing";
}

std::string NamespaceIds() { return nsOf("net") + " " + nsOf("mnt"); }

std::string UnshareEnv() { return std::string(kHostNamespacesEnv) + "=" + NamespaceIds(); }

std::vector<std::string> UnshareArgv() {
  const char* p = ::access("/usr/bin/unshare", X_OK) == 0 ? "/usr/bin/unshare" : "/bin/unshare";
  // --mount makes mounts private to the new namespace.
  return {p, "--mount", "--net", "--"};
}

convoy::Error PrepareNamespace() {
  const char* host = std::getenv(kHostNamespacesEnv);
  if (!host) return convoy::Error::New(std::string("not started by unshare: ") + kHostNamespacesEnv + " is unset");
  const std::string hostIds = std::string(" ") + host + " ";
  for (const char* kind : {"net", "mnt"}) {
    const std::string mine = nsOf(kind);
    if (mine.empty()) return convoy::Error::New(std::string("cannot read this process's ") + kind + " namespace");
    if (hostIds.find(" " + mine + " ") != std::string::npos)
      return convoy::Error::New(std::string("refusing to set up the quota network: the ") + kind + " namespace " +
                                mine + " is the host's");
  }

  // A new network namespace starts with loopback down.
  Fd s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return sysError("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s.fd, SIOCGIFFLAGS, &ifr) != 0) return sysError("reading the flags of lo");
  ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
  if (::ioctl(s.fd, SIOCSIFFLAGS, &ifr) != 0) return sysError("bringing lo up");

  // The mount keeps the file's contents after its name is gone.
  std::string tmpl = (std::filesystem::temp_directory_path() / "convoy-resolv-XXXXXX").string();
  Fd f{::mkostemp(tmpl.data(), O_CLOEXEC)};
  if (f.fd < 0) return sysError("mkostemp");
  const std::string text = "nameserver 127.0.0.1\n";
  const bool written = ::write(f.fd, text.data(), text.size()) == ssize_t(text.size()) && ::fchmod(f.fd, 0644) == 0;
  const int rc = written ? ::mount(tmpl.c_str(), kResolvConf, nullptr, MS_BIND, nullptr) : -1;
  const int savedErrno = errno;
  ::unlink(tmpl.c_str());
  errno = savedErrno;
  if (!written) return sysError("writing the test resolver file");
  if (rc != 0) return sysError(std::string("bind-mounting the test resolver file over ") + kResolvConf);
  return {};
}

convoy::Error DnsPort53::Start() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  down_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (down_ < 0 || ::bind(down_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return sysError("dns relay: binding 127.0.0.1:53");

  const size_t colon = upstream_.rfind(':');
  if (colon == std::string::npos) return convoy::Error::New("dns relay: no port in " + upstream_);
  sockaddr_in u{};
  u.sin_family = AF_INET;
  u.sin_port = htons(uint16_t(std::atoi(upstream_.c_str() + colon + 1)));
  up_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (inet_pton(AF_INET, upstream_.substr(0, colon).c_str(), &u.sin_addr) != 1 || up_ < 0 ||
      ::connect(up_, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0)
    return sysError("dns relay: connecting to " + upstream_);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) return sysError("eventfd");
  thread_ = std::thread([this] { serve(); });
  return {};
}

void DnsPort53::Stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  for (int* fd : {&down_, &up_, &stopFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void DnsPort53::serve() {
  // Who asked each query still unanswered, by its ID.
  std::map<uint16_t, std::pair<sockaddr_storage, socklen_t>> asked;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    pollfd p[3] = {{down_, POLLIN, 0}, {up_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) continue;
    if (p[2].revents) return;
    if (p[0].revents & POLLIN) {
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(down_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n >= 12) {
        if (asked.size() > 4096) asked.clear();  // answers that never came
        asked[idOf(buf.data())] = {from, len};
        (void)!::send(up_, buf.data(), size_t(n), 0);
      }
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = ::recv(up_, buf.data(), buf.size(), 0);
      if (n >= 12) {
        auto it = asked.find(idOf(buf.data()));
        if (it != asked.end()) {
          (void)!::sendto(down_, buf.data(), size_t(n), 0, reinterpret_cast<const sockaddr*>(&it->second.first),
                          it->second.second);
          asked.erase(it);
        }
      }
    }
  }
}

QuotaNetwork::~QuotaNetwork() {
  for (auto& n : nodes_) n->Stop();
  if (port53_) port53_->Stop();
  if (dns_) dns_->Stop();
}

convoy::Error QuotaNetwork::Start(const Options& o) {
  dns_ = std::make_unique<DnsResponder>("127.0.0.1");
  if (auto err = dns_->Start()) return err;
  dns_->SetA(ServiceName(o.domain), kNodeIps);
  port53_ = std::make_unique<DnsPort53>(dns_->Address());
  if (auto err = port53_->Start()) return err;
  if (!o.startNodes) return {};
  for (const std::string& ip : kNodeIps) {
    auto node = std::make_unique<FakeQgate>(FakeQgate::Options{.host = ip, .port = kQuotaPort, .token = o.token});
    if (auto err = node->Start()) return err;
    nodes_.push_back(std::move(node));
  }
  return {};
}

std::vector<QgateCall> QuotaNetwork::AllCalls() const {
  std::vector<QgateCall> all;
  for (const auto& n : nodes_) {
    auto c = n->Calls();
    all.insert(all.end(), c.begin(), c.end());
  }
  return all;
}

}  // namespace convoy::tests::quota_ns
