// Finding the quota service's nodes: through the local discovery agent
// (`ConsulLookup`) or by asking DNS name servers directly for a name's A
// records (`DirectDNSLookup`). Both have the shape of `Discover`, so callers
// hold either one and call it whenever they refresh their node list.
//
//   DirectDNSConfig c;
//   c.Servers = {"10.0.0.1", "10.0.0.2:5353"};
//   c.Type = kDNSQueryInOrder;
//   CONVOY_ASSIGN_OR_RETURN(DirectDNSResolver r, NewDirectDNSResolver(c));
//   CONVOY_ASSIGN_OR_RETURN(std::vector<std::string> ips, r.LookupHost("qgate.svc"));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace qgate {

// A service name in, a list of "host:port" (or bare host) texts out.
using Discover = std::function<convoy::Result<std::vector<std::string>>(const std::string& name)>;

// How a resolver picks a name server for each attempt.
using DNSQueryType = int;
inline constexpr DNSQueryType kDNSQueryRandom = 0;   // a random server per attempt (and any value but 1)
inline constexpr DNSQueryType kDNSQueryInOrder = 1;  // the list in order

struct DirectDNSConfig {
  std::string ConfFile;              // resolv.conf-format file, read only when Servers is empty
  std::vector<std::string> Servers;  // "host" or "host:port"
  std::string Net;                   // "udp" (default) or "tcp"
  uint16_t UDPSize = 0;              // announced UDP size; 0 means 512
  DNSQueryType Type = kDNSQueryRandom;
};

// The DNS client's settings. The time-outs default to the process-wide
// settings below (2 s each).
struct DNSClient {
  std::string Net = "udp";
  uint16_t UDPSize = 512;
  convoy::Duration DialTimeout;
  convoy::Duration WriteTimeout;
  convoy::Duration ReadTimeout;
};

// Process-wide settings: the DNS client's time-outs and the resolver file
// DirectDNSLookup reads. Set them at start-up (tests shrink them).
struct DNSSettings {
  convoy::Duration dialTimeout = std::chrono::seconds(2);
  convoy::Duration writeTimeout = std::chrono::seconds(2);
  convoy::Duration readTimeout = std::chrono::seconds(2);
  std::string resolvConf = "/etc/resolv.conf";
};
DNSSettings& GlobalDNSSettings();

class DirectDNSResolver {
 public:
  std::vector<std::string> Servers;  // each with a port
  int64_t RetryTimes = 0;            // further attempts after the first: 2n - 1
  DNSQueryType Type = kDNSQueryRandom;
  DNSClient Client;

  // The IPv4 addresses of the host's A records, in answer order. Time-outs
  // are retried up to RetryTimes times; an answer with a non-zero response
  // code fails with its mnemonic ("NXDOMAIN").
  convoy::Result<std::vector<std::string>> LookupHost(const std::string& host) const;

 private:
  convoy::Result<std::vector<std::string>> attempt(const std::string& host, int64_t retries) const;
};

// Fills in the configuration's defaults (UDPSize 512, Net "udp") and makes
// the resolver; a server without a port gets port 53 (an IPv6 address in
// brackets).
convoy::Result<DirectDNSResolver> NewDirectDNSResolver(DirectDNSConfig& c);

// Discover through DNS: the host's name servers from the resolver file, A
// records only; "name:port" gives "ip:port" texts, a bare name bare ips.
convoy::Result<std::vector<std::string>> DirectDNSLookup(const std::string& name);

// Discover through the local discovery agent: the Addr of every endpoint.
convoy::Result<std::vector<std::string>> ConsulLookup(const std::string& name);

namespace internal {
// The query message: the name made fully qualified, type A, class IN,
// recursion desired, and an OPT record when udpSize is above 512.
convoy::Result<std::vector<uint8_t>> buildQuery(uint16_t id, const std::string& host, uint16_t udpSize);
// The standard mnemonic of a response code, "" for one without a name.
std::string rcodeName(int rcode);
// One query/answer exchange with a server ("host:port"); drops answers whose
// ID or question do not match.
convoy::Result<std::vector<uint8_t>> exchange(const DNSClient& c, const std::string& server,
                                              const std::vector<uint8_t>& query);
}  // namespace internal

}  // namespace qgate
