#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>
#include <vector>

#include "lib/tidewheel/dialer.h"
#include "lib/tidewheel/errors.h"
#include "tests/tidewheel/echo_server.h"

namespace tidewheel {
namespace {

using namespace std::chrono_literals;
using testing::EchoServer;

TEST(TidewheelEcho, RoundTripsLargeAndSmall) {
  EchoServer srv;
  auto dialer = NewDialer();
  auto conn = dialer->DialConnection("tcp", srv.addr, 2s);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  auto& c = **conn;
  c.SetReadTimeout(5s);
  for (size_t size : {size_t(1), size_t(5000), size_t(3 << 20)}) {
    std::vector<uint8_t> msg(size);
    for (size_t i = 0; i < size; ++i) msg[i] = static_cast<uint8_t>(i * 31 + size);
    ASSERT_TRUE(c.WriteBinary(msg).has_value());
    ASSERT_TRUE(c.Flush().ok());
    auto got = c.ReadBinary(static_cast<int>(size));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, msg) << size;
    c.Release();
  }
  c.Close();
}

// Many clients at once, each with its own thread-free exchange: all connect
// first, then all write, then all read.
TEST(TidewheelEcho, ThousandConcurrentConnections) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 4096) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  getrlimit(RLIMIT_NOFILE, &rl);
  ASSERT_GE(rl.rlim_cur, 2200u) << "descriptor limit too low for 1000 connections";

  EchoServer srv;
  auto dialer = NewDialer();
  constexpr int kConns = 1000;
  std::vector<std::shared_ptr<Connection>> conns;
  for (int i = 0; i < kConns; ++i) {
    auto c = dialer->DialConnection("tcp", srv.addr, 5s);
    ASSERT_TRUE(c.has_value()) << i << ": " << c.error().Text();
    (*c)->SetReadTimeout(10s);
    conns.push_back(*c);
  }
  for (int i = 0; i < kConns; ++i) {
    std::string msg = "conn-" + std::to_string(i) + ";";
    conns[static_cast<size_t>(i)]->WriteString(msg);
    ASSERT_TRUE(conns[static_cast<size_t>(i)]->Flush().ok());
  }
  int good = 0;
  for (int i = 0; i < kConns; ++i) {
    auto line = conns[static_cast<size_t>(i)]->Until(';');
    if (line && std::string(line->begin(), line->end()) == "conn-" + std::to_string(i) + ";") ++good;
    conns[static_cast<size_t>(i)]->Release();
  }
  EXPECT_EQ(good, kConns);
  for (auto& c : conns) c->Close();
}

}  // namespace
}  // namespace tidewheel
