// The quota service's network as an executor in a cluster sees it, built in
// private network and mount namespaces so that the executor runs unchanged:
// loopback up, a resolver file naming 127.0.0.1 bind-mounted over
// /etc/resolv.conf, a DNS responder reached on 127.0.0.1:53 that answers the
// service's name with 127.0.0.2, .3 and .4, and one fake quota node on each
// of those addresses at port 8971.
//
//   // outside: run a program under UnshareArgv() with UnshareEnv(); inside it:
//   ASSERT_FALSE(quota_ns::PrepareNamespace());
//   quota_ns::QuotaNetwork net;
//   ASSERT_FALSE(net.Start({.domain = "cluster.test", .token = "t"}));
//   // start the executor with QVX_K8S_DOMAIN=cluster.test and QgateToken=t
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/platform/error.h"
#include "tests/fakes/dns/dns_responder.h"
#include "tests/fakes/qgate/fake_qgate.h"

namespace convoy::tests::quota_ns {

inline constexpr int kQuotaPort = 8971;
inline const std::vector<std::string> kNodeIps = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};

// The name the executor resolves for the quota service of `domain`.
std::string ServiceName(const std::string& domain);

// Why this process cannot make the namespaces ("" when it can): it must run
// as root and find the unshare program.
std::string CannotUnshare();

// Carries the namespaces of the process that started unshare to the
// processes inside: "net:[4026531840] mnt:[4026531841]".
inline constexpr char kHostNamespacesEnv[] = "CONVOY_QUOTA_HOST_NS";

// This process's network and mount namespaces, in the form above.
std::string NamespaceIds();

// The command that runs the rest of an argument vector in new network and
// mount namespaces (mounts made there stay there), and the environment
// entry ("K=V") to start it with.
std::vector<std::string> UnshareArgv();
std::string UnshareEnv();

// Inside the namespaces: brings loopback up and bind-mounts a resolver file
// naming 127.0.0.1 over /etc/resolv.conf. Refuses to touch anything unless
// this process's namespaces differ from those UnshareEnv recorded, so a
// mistaken call never changes the host's resolver.
convoy::Error PrepareNamespace();

// Relays DNS datagrams from 127.0.0.1:53 to a responder on another port and
// the answers back, matched by query ID.
class DnsPort53 {
 public:
  explicit DnsPort53(std::string upstream) : upstream_(std::move(upstream)) {}
  ~DnsPort53() { Stop(); }
  DnsPort53(const DnsPort53&) = delete;
  DnsPort53& operator=(const DnsPort53&) = delete;

  convoy::Error Start();
  void Stop();

 private:
  void serve();

  std::string upstream_;  // "127.0.0.1:port"
  int down_ = -1;         // 127.0.0.1:53, the side the resolver asks
  int up_ = -1;           // connected to the responder
  int stopFd_ = -1;
  std::thread thread_;
};

class QuotaNetwork {
 public:
  struct Options {
    std::string domain;
    std::string token;
    bool startNodes = true;  // false: the name resolves, but nothing listens
  };

  QuotaNetwork() = default;
  ~QuotaNetwork();
  QuotaNetwork(const QuotaNetwork&) = delete;
  QuotaNetwork& operator=(const QuotaNetwork&) = delete;

  convoy::Error Start(const Options& o);

  DnsResponder& dns() { return *dns_; }
  // One per address of kNodeIps, in that order (empty without nodes).
  const std::vector<std::unique_ptr<FakeQgate>>& nodes() const { return nodes_; }
  // Every node's call log, one after the other.
  std::vector<QgateCall> AllCalls() const;

 private:
  std::unique_ptr<DnsResponder> dns_;
  std::unique_ptr<DnsPort53> port53_;
  std::vector<std::unique_ptr<FakeQgate>> nodes_;
};

}  // namespace convoy::tests::quota_ns
