#include "lib/objstore/v1/transport.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace objstore::v1 {
namespace {

using namespace std::chrono_literals;

TEST(PoolKey, ByClusterAndMinuteForServiceHosts) {
  const convoy::TimePoint t0{std::chrono::seconds(1704067200)};  // a whole minute
  struct Case {
    std::string host, cluster, key;
  } cases[] = {
      {"store.example", "default", "store.example$default"},
      {"10.0.0.7:8080", "default", ""},
      {"10.0.0.7", "default", "10.0.0.7$default"},
      {"store.example:8080", "", "store.example:8080"},
      {"plover.nox.noxapi.service.lf", "default", "plover.nox.noxapi.service.lf$default$$1704067200"},
  };
  for (const auto& c : cases) EXPECT_EQ(PoolKeyFor(c.host, c.cluster, t0 + 59s), c.key) << c.host;
  EXPECT_NE(PoolKeyFor("plover.nox.noxapi", "c", t0 + 59s), PoolKeyFor("plover.nox.noxapi", "c", t0 + 60s));
}

// Hands out addresses in turn and records what it was told.
class ScriptedPicker final : public AddrPicker {
 public:
  explicit ScriptedPicker(std::vector<std::string> addrs) : addrs_(std::move(addrs)) {}
  std::string getAddr() override { return addrs_[next_++ % addrs_.size()]; }
  void cntSucc(const std::string& a) override { log.push_back("succ " + a); }
  void cntFail(const std::string& a) override { log.push_back("fail " + a); }
  void fastCntFail(const std::string& a) override { log.push_back("fast " + a); }
  std::vector<std::string> log;

 private:
  std::vector<std::string> addrs_;
  size_t next_ = 0;
};

// A port that refuses: bound, never listening.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  static std::vector<int> keep;
  keep.push_back(fd);  // held so nobody else takes the port
  return ntohs(a.sin_port);
}

TEST(NoxDialer, TwoAttemptsThroughTheManagerThenTheLastError) {
  const std::string a = "127.0.0.1:" + std::to_string(closedPort());
  const std::string b = "127.0.0.1:" + std::to_string(closedPort());
  auto picker = std::make_shared<ScriptedPicker>(std::vector<std::string>{a, b});
  NoxDialer d("", picker, 1s);
  auto fd = d.DialContext(convoy::Background(), "tcp", "plover.nox.noxapi:80");
  ASSERT_FALSE(fd);
  EXPECT_TRUE(fd.error().Text().starts_with("retry 2 times, still cannot connect to server, last conn err: "))
      << fd.error().Text();
  EXPECT_NE(fd.error().Text().find(b), std::string::npos);
  EXPECT_EQ(picker->log, (std::vector<std::string>{"fast " + a, "fast " + b}));
}

}  // namespace
}  // namespace objstore::v1
