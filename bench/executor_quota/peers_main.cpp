// The quota service's network for the quota benchmark, run inside the
// benchmark's network and mount namespaces: loopback up, the test resolver
// file over /etc/resolv.conf, DNS on 127.0.0.1:53 and three fake quota nodes
// (no quotas: every acquisition is answered NoLimit) expecting the token of
// the QgateToken variable; and a stand-in for the node's metrics agent on
// 127.0.0.1:9123, so that the executor's metric datagrams are taken (and
// dropped unread) as on a node, instead of being refused with every send.
//
//   QVX_K8S_DOMAIN=bench.test QgateToken=... executor_quota_bench_peers
//
// Prints "READY" once every peer listens. Each line "calls" on its standard
// input is answered "CALLS <acquisitions> <without the token>" counted
// since the last such line; it ends when its standard input closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/executor_quota/quota_netns.h"

int main() {
  namespace quota_ns = convoy::tests::quota_ns;
  const char* domain = std::getenv("QVX_K8S_DOMAIN");
  const char* token = std::getenv("QgateToken");
  if (!domain || !*domain || !token || !*token) {
    std::fprintf(stderr, "QVX_K8S_DOMAIN and QgateToken must be set\n");
    return 2;
  }
  if (auto err = quota_ns::PrepareNamespace()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  quota_ns::QuotaNetwork net;
  if (auto err = net.Start({.domain = domain, .token = token})) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  // Without a listener each refused datagram costs the sender its socket.
  const int agent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(9123);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (agent < 0 || ::bind(agent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("metrics agent stand-in: 127.0.0.1:9123");
    return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "calls") continue;
    size_t acquisitions = 0, withoutToken = 0;
    for (const auto& node : net.nodes()) {
      for (const auto& c : node->Calls()) {
        if (c.method != "/pb.QgateV2/Acquire") continue;
        ++acquisitions;
        withoutToken += c.token != token;
      }
      node->ClearCalls();
    }
    std::printf("CALLS %zu %zu\n", acquisitions, withoutToken);
    std::fflush(stdout);
  }
  ::close(agent);
  return 0;
}
