// A v1 client without endpoint: node addresses from TEST_NOXAPI_ADDR with a
// refusing node taken out and brought back by the prober, and the name
// service with its fallback copy and its refresher on the manual clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/objstore/v1/addr.h"
#include "lib/objstore/v1/client.h"
#include "lib/objstore/v1/wayfind.h"
#include "lib/platform/http/client.h"
#include "tests/harness/python_fake.h"
#include "tests/signing/nox_store_server.h"

namespace objstore::v1 {
namespace {

using namespace std::chrono_literals;
using convoy::tests::NoxStoreServer;
using convoy::tests::harness::PythonFake;
using json = nlohmann::json;

std::unique_ptr<NoxStoreServer> startStore() {
  NoxStoreServer::Options o;
  o.buckets = {{"bkt", "bkt-key"}};
  auto s = NoxStoreServer::Start(o);
  EXPECT_TRUE(s) << s.error().Text();
  return s ? std::move(*s) : nullptr;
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

bool inList(const std::vector<addr>& l, const std::string& a) {
  return std::any_of(l.begin(), l.end(), [&](const addr& x) { return x.ipPort == a; });
}

TEST(NoxV1Discovery, RefusingNodeLeavesAndTheProberBringsItBack) {
  // Two nodes that accept (the kernel completes connections up to the
  // backlog) and one that refuses until it listens.
  int goodFd1 = -1, goodFd2 = -1, fd = -1;
  const std::string good1 = "127.0.0.1:" + std::to_string(boundPort(goodFd1));
  const std::string good2 = "127.0.0.1:" + std::to_string(boundPort(goodFd2));
  ASSERT_EQ(::listen(goodFd1, 4096), 0);
  ASSERT_EQ(::listen(goodFd2, 4096), 0);
  const std::string refusing = "127.0.0.1:" + std::to_string(boundPort(fd));
  convoy::ManualClock clock;
  auto det = std::make_shared<addrDetector>(addrDetector::Settings{.clock = &clock});
  AddrManagerSettings s;
  s.clock = &clock;
  s.detector = det;
  s.testAddrs = good1 + ";" + refusing + ";" + good2;
  auto m = addrManager::newAddrManager("default", "", "plover.nox.noxapi", s);
  NoxDialer dialer("", m, 1s);
  m->getAddr();  // the first pick fills the list
  ASSERT_TRUE(inList(m->currentList(), refusing));
  for (int i = 0; i < 200 && inList(m->currentList(), refusing); ++i) {
    auto c = dialer.DialContext(convoy::Background(), "tcp", "plover.nox.noxapi:80");
    ASSERT_TRUE(c) << c.error().Text();  // the second attempt reaches a good node
  }
  EXPECT_FALSE(inList(m->currentList(), refusing));
  EXPECT_EQ(det->getAddrList(), std::vector<std::string>{refusing});

  ASSERT_EQ(::listen(fd, 16), 0);
  clock.Advance(30s);
  EXPECT_TRUE(det->detectOnce());
  EXPECT_TRUE(det->getAddrList().empty());
  clock.Advance(11s);  // the next pick refreshes and weighs it again
  m->getAddr();
  EXPECT_TRUE(inList(m->currentList(), refusing));
  for (int f : {fd, goodFd1, goodFd2}) ::close(f);
}

TEST(NoxV1Discovery, ClientWithoutEndpointReachesTheStore) {
  auto store = startStore();
  ASSERT_TRUE(store);
  WayfindSettings ws;
  ws.lookup = [](const convoy::Context&, std::string_view, const std::vector<env::discovery::LookupOptions>&)
      -> convoy::Result<env::discovery::Endpoints> { return convoy::Unexpected(convoy::Error::New("no agent")); };
  WayfindManager::ConfigureGlobal(ws);
  AddrManagerSettings as;
  as.testAddrs = store->Host();
  auto n = NewNox({WithBucket("bkt"), WithCredentials(NewBucketCredentials("bkt", "bkt-key")),
                   WithAddrManagerSettings(as)});
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ((*n)->makeURI("k"), "http://plover.nox.noxapi/bkt/k");
  convoy::http::StringReader body("through the name host");
  ASSERT_FALSE((*n)->PutObject(convoy::Background(), "k", 21, &body));
  auto got = (*n)->GetObject(convoy::Background(), "k");
  ASSERT_TRUE(got) << got.error().Text();
  std::string data(64, '\0');
  auto r = got->R->Read(data);
  ASSERT_TRUE(r);
  EXPECT_EQ(data.substr(0, *r), "through the name host");
  got->R->Close();
}

// Control of a name-service fake.
struct Fake {
  std::unique_ptr<PythonFake> proc;
  std::string addr() const { return "127.0.0.1:" + std::to_string(proc->port()); }
  void post(const std::string& path, const std::string& body) const {
    convoy::http::Client c;
    convoy::http::Request r;
    r.method = "POST";
    r.url = "http://" + addr() + path;
    r.body = std::make_unique<convoy::http::StringReader>(body);
    r.contentLength = static_cast<int64_t>(body.size());
    auto resp = c.Do(convoy::Background(), std::move(r));
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ((*resp)->StatusCode, 204);
  }
  json requests() const {
    convoy::http::Client c;
    convoy::http::Request r;
    r.url = "http://" + addr() + "/__requests";
    auto resp = c.Do(convoy::Background(), std::move(r));
    EXPECT_TRUE(resp);
    return json::parse(*convoy::http::ReadAll(*(*resp)->Body));
  }
};

std::string record(int64_t ts, const std::string& moniker) {
  return json{{"update_time", ts}, {"moniker", {{{"moniker", moniker}, {"weight", 1}, {"cluster", "c1"}}}}}.dump();
}

Fake startFake(const std::string& rec) {
  auto p = PythonFake::Start("tests/fakes/wayfind/wayfind.py", {"--record", rec});
  EXPECT_TRUE(p) << p.error().Text();
  return Fake{std::move(*p)};
}

TEST(NoxV1Discovery, NameServiceFallbackAndRefresher) {
  Fake ns = startFake(record(5, "svc-a"));
  Fake fb = startFake(record(1, "svc-fb"));
  convoy::ManualClock clock;
  WayfindSettings s;
  s.clock = &clock;
  const std::string nsAddr = ns.addr();
  s.lookup = [nsAddr](const convoy::Context&, std::string_view name, const std::vector<env::discovery::LookupOptions>&)
      -> convoy::Result<env::discovery::Endpoints> {
    EXPECT_EQ(name, "nox.access.wayfind.service.dc1");
    env::discovery::Endpoints eps;
    eps.push_back(env::discovery::Endpoint{nsAddr, "", "", 1, nullptr});
    return eps;
  };
  s.fallbackByRegion = {{"", "http://" + fb.addr() + "/obj/wayfind-dir/%s/%s"}};
  s.myMoniker = "me.caller";
  WayfindManager m(s);
  options o;
  o.Bucket = "b k";
  o.ServiceName = "plover.nox.noxapi";
  o.IDC = "dc1";
  o.Cluster = "default";
  auto task = m.NewTask(o);

  EXPECT_EQ(task->allocate(), (MonikerEntry{"svc-a", 1, "dc1", "c1"}));
  auto seen = ns.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"], "/wayfind/GetMonikerInfo?bucket=b+k&idc=dc1");
  convoy::http::Header h;
  for (const auto& kv : seen[0]["headers"]) h.Add(kv[0].get<std::string>(), kv[1].get<std::string>());
  EXPECT_EQ(h.Get("User-Agent"), userAgent());
  EXPECT_EQ(h.Get("X-Nox-Remote-MONIKER"), "me.caller");

  ns.post("/__record", record(5, "svc-same-time"));
  task->refreshOnce();
  EXPECT_EQ(task->allocate().Moniker, "svc-a");  // an equal update time changes nothing

  // The refresher, on the manual clock.
  m.Start();
  ns.post("/__record", record(10, "svc-b"));
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(30s);
  for (int i = 0; i < 1000 && task->getMonikerUpdateTS() != 10; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(task->getMonikerUpdateTS(), 10);
  EXPECT_EQ(task->allocate().Moniker, "svc-b");

  // 404: nothing changes and the fallback is not read.
  ns.post("/__status", R"({"status": 404})");
  fb.post("/__record", record(11, "svc-fb"));
  task->refreshOnce();
  EXPECT_TRUE(fb.requests().empty());
  EXPECT_EQ(task->getMonikerUpdateTS(), 10);

  // 500 without a record: the fallback copy is read.
  ns.post("/__status", R"({"status": 500})");
  task->refreshOnce();
  ASSERT_EQ(fb.requests().size(), 1u);
  EXPECT_EQ(fb.requests()[0]["path"], "/obj/wayfind-dir/dc1/b%20k");
  EXPECT_EQ(task->allocate().Moniker, "svc-fb");

  // The name service gone: the fallback still serves.
  ns.proc.reset();
  fb.post("/__record", record(12, "svc-fb2"));
  task->refreshOnce();
  EXPECT_EQ(task->allocate().Moniker, "svc-fb2");
}

}  // namespace
}  // namespace objstore::v1
