#include "lib/objstore/v1/addr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace objstore::v1 {
namespace {

using namespace std::chrono_literals;

LookupFunc mustNotLookUp() {
  return [](const convoy::Context&, std::string_view n, const std::vector<env::discovery::LookupOptions>&)
             -> convoy::Result<env::discovery::Endpoints> {
    ADD_FAILURE() << "looked up " << n;
    return convoy::Unexpected(convoy::Error::New("no lookups here"));
  };
}

struct Fixture {
  convoy::ManualClock clock;
  std::shared_ptr<addrDetector> det = std::make_shared<addrDetector>(addrDetector::Settings{.clock = &clock});
  std::shared_ptr<addrManager> make(std::string testAddrs) {
    AddrManagerSettings s;
    s.clock = &clock;
    s.lookup = mustNotLookUp();
    s.detector = det;
    s.testAddrs = std::move(testAddrs);
    return addrManager::newAddrManager("default", "", "plover.nox.noxapi", s);
  }
};

std::vector<std::string> names(std::vector<addr> l) {
  std::vector<std::string> out;
  for (auto& a : l) out.push_back(a.ipPort);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AddrManager, TestAddressesReplaceDiscovery) {
  Fixture f;
  auto m = f.make("10.0.0.1:80;10.0.0.2:80");
  const std::string a = m->getAddr();
  EXPECT_TRUE(a == "10.0.0.1:80" || a == "10.0.0.2:80") << a;
  auto l = m->currentList();
  EXPECT_EQ(names(l), (std::vector<std::string>{"10.0.0.1:80", "10.0.0.2:80"}));
  for (const auto& e : l) EXPECT_EQ(e.weight, 100);
  auto trailing = f.make("10.0.0.1:80;");
  trailing->getAddr();
  EXPECT_EQ(names(trailing->currentList()), (std::vector<std::string>{"", "10.0.0.1:80"}));
}

TEST(AddrManager, FailingLookupsRetryTwiceAndGiveNothing) {
  convoy::ManualClock clock;
  std::atomic<int> lookups{0};
  AddrManagerSettings s;
  s.clock = &clock;
  s.detector = std::make_shared<addrDetector>(addrDetector::Settings{.clock = &clock});
  s.testAddrs = "";
  s.lookup = [&](const convoy::Context&, std::string_view name, const std::vector<env::discovery::LookupOptions>&)
      -> convoy::Result<env::discovery::Endpoints> {
    EXPECT_EQ(name, "svc.service.dc1");
    ++lookups;
    return convoy::Unexpected(convoy::Error::New("agent down"));
  };
  auto m = addrManager::newAddrManager("default", "dc1", "svc", s);
  std::string got = "unset";
  std::jthread t([&] { got = m->getAddr(); });
  for (int i = 0; i < 4; ++i) {  // two refreshes of three attempts each: four waits
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(3s);
  }
  t.join();
  EXPECT_EQ(got, "");
  EXPECT_EQ(lookups, 6);
}

TEST(AddrManager, RemovalRespectsTheThreshold) {
  Fixture f;
  auto one = f.make("10.0.0.1:80");
  one->getAddr();
  one->fastCntFail("10.0.0.1:80");
  EXPECT_EQ(one->currentList().size(), 1u);
  auto two = f.make("10.0.0.1:80;10.0.0.2:80");
  two->getAddr();
  two->fastCntFail("10.0.0.1:80");
  EXPECT_EQ(two->currentList().size(), 2u);
  EXPECT_EQ(f.det->getAddrList(), std::vector<std::string>{"10.0.0.1:80"});  // queued all the same
}

TEST(AddrManager, ThirdFailureInARowRemovesSuccessResets) {
  Fixture f;
  auto m = f.make("10.0.0.1:80;10.0.0.2:80;10.0.0.3:80");
  m->getAddr();
  const std::string a = "10.0.0.1:80";
  m->cntFail(a);
  m->cntFail(a);
  m->cntSucc(a);
  m->cntFail(a);
  m->cntFail(a);
  EXPECT_EQ(m->currentList().size(), 3u);
  m->cntFail(a);
  EXPECT_EQ(names(m->currentList()), (std::vector<std::string>{"10.0.0.2:80", "10.0.0.3:80"}));
  EXPECT_EQ(f.det->getAddrList(), std::vector<std::string>{a});
  // A refused connection removes at once and leaves the counters alone.
  m->fastCntFail("10.0.0.2:80");
  EXPECT_EQ(m->currentList().size(), 2u);  // 1 left would not exceed the threshold of 1
  EXPECT_EQ(m->statsor()->record("10.0.0.2:80")->failCnt.load(), 0);
}

TEST(AddrManager, QueuedAddressesSkippedOnlyUpToAQuarter) {
  Fixture f;
  std::vector<std::string> eps;
  for (int i = 1; i <= 8; ++i) eps.push_back("10.0.0." + std::to_string(i) + ":80");
  std::string joined;
  for (const auto& e : eps) joined += (joined.empty() ? "" : ";") + e;
  auto m = f.make(joined);
  for (const char* q : {"10.0.0.2:80", "10.0.0.5:80", "10.0.0.7:80"}) f.det->addOneAddr(q);
  auto next = m->calNewAddrList(eps);
  const auto got = names(next);
  EXPECT_EQ(std::count(got.begin(), got.end(), "10.0.0.2:80"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "10.0.0.5:80"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "10.0.0.7:80"), 1);
  EXPECT_EQ(got.size(), 6u);
  // Queued addresses no longer among the endpoints leave the queue.
  m->calNewAddrList({"10.0.0.1:80"});
  EXPECT_TRUE(f.det->getAddrList().empty());
}

TEST(AddrManager, SuccessRatioTable) {
  struct Case {
    int total, fail;
    int64_t ratio;
  } cases[] = {{100, 2, 100}, {100, 3, 97}, {100, 100, 0}, {0, 5, 100}, {10, 0, 100}, {100, 21, 79}};
  for (const auto& c : cases) {
    statRecord r;
    r.totalCnt = c.total;
    r.failCnt = c.fail;
    EXPECT_EQ(succRatioOf(&r), c.ratio) << c.total << "/" << c.fail;
  }
  EXPECT_EQ(succRatioOf(nullptr), 100);
}

TEST(AddrManager, WeightsCandidatesAndMarks) {
  Fixture f;
  const std::vector<std::string> eps = {"10.0.0.1:80", "10.0.0.2:80", "10.0.0.3:80", "10.0.0.4:80"};
  auto m = f.make("10.0.0.1:80;10.0.0.2:80;10.0.0.3:80;10.0.0.4:80");
  m->getAddr();
  auto stats = m->statsor();
  auto set = [&](const std::string& a, int total, int fail) {
    auto* r = const_cast<statRecord*>(stats->record(a));
    r->totalCnt = total;
    r->failCnt = fail;
  };
  set("10.0.0.1:80", 100, 20);  // ratio 80: weight 80
  set("10.0.0.2:80", 100, 21);  // ratio 79: a candidate of 7900
  auto next = m->calNewAddrList(eps);
  std::map<std::string, int64_t> w;
  for (const auto& a : next) w[a.ipPort] = a.weight;
  EXPECT_EQ(w["10.0.0.1:80"], 80);
  EXPECT_EQ(w.count("10.0.0.2:80"), 0u);
  auto marks = m->underWeight();
  ASSERT_EQ(marks.count("10.0.0.2:80"), 1u);

  // A mark 60 s old stays, 61 s old goes and the address is weighed again.
  f.clock.Advance(60s);
  m->calNewAddrList(eps);
  EXPECT_EQ(m->underWeight().count("10.0.0.2:80"), 1u);
  f.clock.Advance(1s);
  set("10.0.0.2:80", 100, 0);
  auto again = m->calNewAddrList(eps);
  EXPECT_EQ(m->underWeight().count("10.0.0.2:80"), 0u);
  EXPECT_EQ(names(again).size(), 4u);
}

TEST(AddrManager, PlainTransportWithoutEndpointRefreshesOnce) {
  Fixture f;
  AddrManagerSettings s;
  s.clock = &f.clock;
  s.detector = f.det;
  s.testAddrs = "10.0.0.1:80";
  auto ok = newHttpClient("default", "", "", "svc", {}, s);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_NE((*ok)->addrMan(), nullptr);
  s.testAddrs = "";
  s.lookup = [](const convoy::Context&, std::string_view, const std::vector<env::discovery::LookupOptions>&)
      -> convoy::Result<env::discovery::Endpoints> { return env::discovery::Endpoints{}; };
  convoy::Result<std::shared_ptr<httpClient>> failed;
  std::jthread t([&] { failed = newHttpClient("default", "", "", "svc", {}, s); });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(f.clock.WaitForTimers(1));
    f.clock.Advance(3s);
  }
  t.join();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "the list of consul endpoints is empty");
  auto direct = newHttpClient("default", "", "10.0.0.1:80", "svc");
  ASSERT_TRUE(direct);
  EXPECT_EQ((*direct)->addrMan(), nullptr);
}

int boundPort(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

TEST(AddrDetector, ProbesAfterThirtySecondsDropsAfterTenMinutes) {
  convoy::ManualClock clock;
  addrDetector d(addrDetector::Settings{.clock = &clock});
  int fd = -1;
  const std::string a = "127.0.0.1:" + std::to_string(boundPort(fd));
  d.addOneAddr(a);
  clock.Advance(29s);
  d.addOneAddr("127.0.0.1:1");  // queued later, behind the first
  EXPECT_FALSE(d.detectOnce());  // 29 s: not yet, and it blocks the queue
  clock.Advance(1s);
  EXPECT_TRUE(d.detectOnce());   // refused: queued again with a fresh time
  EXPECT_EQ(d.getAddrList(), (std::vector<std::string>{"127.0.0.1:1", a}));
  ASSERT_EQ(::listen(fd, 4), 0);
  clock.Advance(30s);
  EXPECT_TRUE(d.detectOnce());  // 127.0.0.1:1, refused again
  EXPECT_TRUE(d.detectOnce());  // a now listens: out of the queue
  EXPECT_EQ(d.getAddrList(), std::vector<std::string>{"127.0.0.1:1"});
  clock.Advance(601s);
  EXPECT_FALSE(d.detectOnce());  // too old: dropped unprobed
  EXPECT_TRUE(d.getAddrList().empty());
  ::close(fd);
}

TEST(AddrAllocator, PicksByWeight) {
  addrAllocator al({{"a", 1}, {"b", 3}, {"z", 0}}, 0, convoy::TimePoint{});
  EXPECT_EQ(al.totalWeight(), 4);
  int b = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string got = al.getOneAddr();
    ASSERT_NE(got, "z");
    b += got == "b";
  }
  EXPECT_GT(b, 2600);
  EXPECT_LT(b, 3400);
  addrAllocator empty({}, 0, convoy::TimePoint{});
  EXPECT_EQ(empty.getOneAddr(), "");
}

}  // namespace
}  // namespace objstore::v1
