// A small DNS responder on a loopback UDP port for tests: answers A queries
// from a table (A records, a CNAME without its target, NXDOMAIN, SERVFAIL or
// no answer at all), can first send a decoy answer with a wrong ID, and logs
// every query with whether it carried an EDNS0 record and which size.
//
//   DnsResponder dns;
//   ASSERT_FALSE(dns.Start());
//   dns.SetA("svc.test", {"10.0.0.5", "10.0.0.6"});
//   // query dns.Address()
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/platform/error.h"

namespace convoy::tests {

class DnsResponder {
 public:
  enum class Kind { kA, kCnameOnly, kNxdomain, kServfail, kSilent };

  struct Query {
    uint64_t seq;  // arrival order across every responder of the process
    uint16_t id;
    std::string name;  // lower case, without the trailing dot
    uint16_t type;
    bool edns;
    uint16_t ednsSize;
  };

  explicit DnsResponder(std::string host = "127.0.0.1") : host_(std::move(host)) {}
  ~DnsResponder() { Stop(); }
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;

  convoy::Error Start();
  void Stop();
  std::string Address() const { return host_ + ":" + std::to_string(port_); }
  int Port() const { return port_; }

  void SetA(const std::string& name, std::vector<std::string> ips);
  void SetCnameOnly(const std::string& name, const std::string& target);
  void Set(const std::string& name, Kind kind);
  // What names missing from the table get (NXDOMAIN unless changed).
  void SetDefault(Kind kind);
  // Send an answer with a wrong ID before each real one.
  void SetDecoy(bool on);

  std::vector<Query> Queries() const;

 private:
  struct Entry {
    Kind kind = Kind::kNxdomain;
    std::vector<std::string> ips;
    std::string target;
  };
  void serve();

  std::string host_;
  int port_ = 0;
  int fd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> table_;
  Kind default_ = Kind::kNxdomain;
  bool decoy_ = false;
  std::vector<Query> queries_;
};

}  // namespace convoy::tests
