#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/tidewheel/dial_errors.h"
#include "lib/tidewheel/dialer.h"
#include "lib/tidewheel/errors.h"
#include "tests/tidewheel/echo_server.h"

extern char** environ;

namespace tidewheel {
namespace {

using namespace std::chrono_literals;
using testing::EchoServer;

// A listener that accepts with plain blocking calls: a peer that reads only
// when the test says so.
struct RawPeer {
  RawPeer() {
    auto l = Listen("tcp", "127.0.0.1:0");
    ln = std::move(*l);
    addr = ln->Addr().String();
  }
  int accept() { return ::accept4(ln->Fd(), nullptr, nullptr, SOCK_CLOEXEC); }
  std::unique_ptr<NetListener> ln;
  std::string addr;
};

std::shared_ptr<Connection> dial(const std::string& addr) {
  auto c = NewDialer()->DialConnection("tcp", addr, 2s);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().Text());
  return c ? *c : nullptr;
}

TEST(TidewheelConnection, ReadTimeoutLeavesConnectionUsable) {
  RawPeer peer;
  auto c = dial(peer.addr);
  int s = peer.accept();
  c->SetReadTimeout(100ms);
  auto start = std::chrono::steady_clock::now();
  auto r = c->Next(1);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(convoy::Is(r.error(), ErrReadTimeout()));
  EXPECT_EQ(r.error().Text(), "connection read timeout " + c->RemoteAddr()->String());
  EXPECT_GE(waited, 90ms);
  EXPECT_TRUE(c->IsActive());
  ASSERT_EQ(::send(s, "hi", 2, 0), 2);
  auto got = c->ReadString(2);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "hi");
  c->SetReadTimeout(-1ms);  // ignored: the limit stays
  EXPECT_TRUE(convoy::Is(c->Next(1).error(), ErrReadTimeout()));

  // Idle time-out: keep-alive in whole seconds; under a second does nothing.
  auto keepIdle = [&] {
    int v = 0;
    socklen_t l = sizeof v;
    getsockopt(c->Fd(), IPPROTO_TCP, TCP_KEEPIDLE, &v, &l);
    return v;
  };
  int before = keepIdle();
  EXPECT_TRUE(c->SetIdleTimeout(500ms).ok());
  EXPECT_EQ(keepIdle(), before);
  EXPECT_TRUE(c->SetIdleTimeout(1900ms).ok());
  EXPECT_EQ(keepIdle(), 1);
  c->Close();
  ::close(s);
}

TEST(TidewheelConnection, FlushWaitsForSlowReaderAndTimesOut) {
  RawPeer peer;
  auto c = dial(peer.addr);
  int s = peer.accept();
  std::vector<uint8_t> big(32 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);

  // With a write time-out the flush gives up, the connection stays open and
  // the unsent bytes stay queued.
  c->SetWriteTimeout(150ms);
  c->WriteBinary(big);
  convoy::Error err = c->Flush();
  EXPECT_TRUE(convoy::Is(err, ErrWriteTimeout())) << err.Text();
  EXPECT_TRUE(c->IsActive());

  // Without one, the flush waits until the slow peer has read everything;
  // a second Flush meanwhile waits its turn instead of reporting "closed".
  c->SetWriteTimeout(0s);
  std::vector<uint8_t> received;
  std::thread reader([&] {
    std::this_thread::sleep_for(100ms);
    std::vector<uint8_t> chunk(1 << 16);
    while (received.size() < big.size()) {
      ssize_t n = ::recv(s, chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      received.insert(received.end(), chunk.begin(), chunk.begin() + n);
      std::this_thread::sleep_for(1ms);
    }
  });
  auto second = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(20ms);
    return c->Flush();
  });
  EXPECT_TRUE(c->Flush().ok());
  convoy::Error secondErr = second.get();
  EXPECT_TRUE(secondErr.ok()) << secondErr.Text();
  reader.join();
  EXPECT_EQ(received, big);
  c->Close();
  ::close(s);
}

TEST(TidewheelConnection, CloseCallbacksRunOnceNewestFirst) {
  RawPeer peer;
  auto c = dial(peer.addr);
  int s = peer.accept();
  std::vector<int> order;
  for (int i = 1; i <= 3; ++i) {
    c->AddCloseCallback([&order, i](Connection& conn) -> convoy::Error {
      EXPECT_FALSE(conn.IsActive());
      order.push_back(i);
      return {};
    });
  }
  int fd = c->Fd();
  EXPECT_TRUE(c->Close().ok());
  EXPECT_TRUE(c->Close().ok());
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the finalizer closed the descriptor";
  c->AddCloseCallback([&order](Connection&) -> convoy::Error {
    order.push_back(99);
    return {};
  });
  c->Close();
  EXPECT_EQ(order.size(), 3u) << "a callback added after the close never runs";
  // Reads and writes after the close fail cleanly.
  EXPECT_TRUE(convoy::Is(c->Next(1).error(), ErrConnClosed()));
  c->WriteString("late");
  EXPECT_TRUE(convoy::Is(c->Flush(), ErrConnClosed()));
  ::close(s);
}

TEST(TidewheelConnection, DetachLeavesDescriptorOpen) {
  RawPeer peer;
  auto c = dial(peer.addr);
  int s = peer.accept();
  int ran = 0;
  c->AddCloseCallback([&](Connection&) -> convoy::Error {
    ++ran;
    return {};
  });
  int fd = c->Fd();
  c->Detach();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(c->IsActive());
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  ASSERT_EQ(::send(s, "z", 1, 0), 1);
  char b = 0;
  for (int i = 0; i < 100 && ::recv(fd, &b, 1, MSG_DONTWAIT) != 1; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(b, 'z') << "the poller no longer reads the detached descriptor";
  ::close(fd);
  ::close(s);
}

TEST(TidewheelConnection, PeerCloseKeepsBufferedBytesReadable) {
  RawPeer peer;
  auto c = dial(peer.addr);
  int s = peer.accept();
  ASSERT_EQ(::send(s, "0123456789", 10, 0), 10);
  ::close(s);
  c->SetReadTimeout(2s);
  auto all = c->Next(10);
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  EXPECT_EQ(std::string(all->begin(), all->end()), "0123456789");
  auto more = c->Next(1);
  ASSERT_FALSE(more.has_value());
  EXPECT_TRUE(convoy::Is(more.error(), ErrConnClosed()));
  EXPECT_EQ(more.error().Text(), "connection has been closed wait read");
  c->Close();
}

TEST(TidewheelConnection, UntilWaitsAcrossReads) {
  RawPeer peer;
  auto c = dial(peer.addr);
  int s = peer.accept();
  c->SetReadTimeout(2s);
  auto line = std::async(std::launch::async, [&] { return c->Until('\n'); });
  ::send(s, "abc", 3, 0);
  std::this_thread::sleep_for(30ms);
  ::send(s, "de\nfg", 5, 0);
  auto got = line.get();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(std::string(got->begin(), got->end()), "abcde\n");
  c->Release();
  EXPECT_EQ(c->Len(), 2);
  c->Close();
  ::close(s);
}

TEST(TidewheelServer, FaultInCallbackReleasesProcessingSlot) {
  std::atomic<int> calls{0};
  EchoServer srv([&](const convoy::Context& ctx, Connection& c) -> convoy::Error {
    ++calls;
    auto peek = c.Peek(4);
    if (peek && std::string(peek->begin(), peek->end()) == "boom") {
      c.Skip(4);
      c.Release();
      throw std::runtime_error("handler fault");
    }
    return testing::echoOnce(ctx, c);
  });
  auto c = dial(srv.addr);
  c->SetReadTimeout(2s);
  c->WriteString("boom");
  ASSERT_TRUE(c->Flush().ok());
  std::this_thread::sleep_for(50ms);
  c->WriteString("ping");
  ASSERT_TRUE(c->Flush().ok());
  auto got = c->ReadString(4);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "ping");
  EXPECT_GE(calls.load(), 2);
  c->Close();
}

// Two messages in one segment: the callback, which handles one message per
// call, is called again at once for the second; never two tasks at a time.
TEST(TidewheelServer, OneProcessingTaskPerConnection) {
  std::atomic<int> inside{0}, maxInside{0}, calls{0};
  EchoServer srv([&](const convoy::Context&, Connection& c) -> convoy::Error {
    int now = ++inside;
    maxInside = std::max(maxInside.load(), now);
    ++calls;
    auto msg = c.Next(4);
    if (msg) {
      std::this_thread::sleep_for(5ms);
      c.WriteBinary(*msg);
      c.Release();
      c.Flush();
    }
    --inside;
    return {};
  });
  auto c = dial(srv.addr);
  c->SetReadTimeout(2s);
  c->WriteString("aaaabbbb");
  c->Flush();
  EXPECT_EQ(*c->ReadString(8), "aaaabbbb");
  for (int i = 0; i < 20; ++i) {
    c->WriteString("cccc");
    c->Flush();
  }
  EXPECT_EQ(c->ReadString(80)->size(), 80u);
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_EQ(calls.load(), 22);
  c->Close();
}

TEST(TidewheelServer, CloseInsideCallbackAndServerSideCallbacks) {
  std::atomic<int> serverCloses{0};
  std::promise<std::thread::id> closedOn;
  std::thread::id handlerThread;
  EchoServer srv(
      [&](const convoy::Context&, Connection& c) -> convoy::Error {
        handlerThread = std::this_thread::get_id();
        c.Skip(c.Len());
        c.Release();
        c.WriteString("bye");
        c.Flush();
        c.Close();
        return {};
      },
      {WithOnPrepare([&](Connection& c) {
        c.AddCloseCallback([&](Connection&) -> convoy::Error {
          if (serverCloses.fetch_add(1) == 0) closedOn.set_value(std::this_thread::get_id());
          return {};
        });
        return convoy::Background();
      })});
  auto c = dial(srv.addr);
  c->SetReadTimeout(2s);
  c->WriteString("x");
  c->Flush();
  EXPECT_EQ(*c->ReadString(3), "bye");
  auto fut = closedOn.get_future();
  ASSERT_EQ(fut.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(fut.get(), handlerThread) << "callbacks run on the processing task after it returns";
  EXPECT_TRUE(convoy::Is(c->Next(1).error(), ErrConnClosed()));
  c->Close();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(serverCloses.load(), 1);
}

// Holds a handler busy until released; outlives the test body.
struct BusyGate {
  std::atomic<bool> release{false};
  std::atomic<int> running{0};
  void waitIdle() const {
    for (int i = 0; i < 400 && running.load() > 0; ++i) std::this_thread::sleep_for(5ms);
  }
};

TEST(TidewheelServer, GracefulShutdownWaitsForBusyConnections) {
  // Shared with the handler, which may still be running when the test body ends.
  auto gate = std::make_shared<BusyGate>();
  auto ln = Listen("tcp", "127.0.0.1:0");
  std::string addr = (*ln)->Addr().String();
  auto loop = NewEventLoop(
      [gate](const convoy::Context&, Connection& c) -> convoy::Error {
        gate->running.fetch_add(1);
        c.Skip(c.Len());
        c.Release();
        while (!gate->release.load()) std::this_thread::sleep_for(5ms);
        gate->running.fetch_sub(1);
        return {};
      },
      {WithShutdownTick(20ms)});
  convoy::Error served = convoy::Error::New("not returned");
  std::thread serving([&, l = std::move(*ln)]() mutable { served = loop->Serve(std::move(l)); });
  auto idle = dial(addr);
  auto busy = dial(addr);
  std::this_thread::sleep_for(50ms);
  busy->WriteString("work");
  busy->Flush();
  std::this_thread::sleep_for(50ms);

  // The context ends while the busy connection still works: Shutdown gives up
  // with the context's error; the idle one was closed, the busy one was not.
  auto short1 = convoy::WithTimeout(convoy::Background(), 150ms);
  convoy::Error err = loop->Shutdown(short1.ctx);
  EXPECT_TRUE(convoy::Is(err, convoy::ErrDeadlineExceeded)) << err.Text();
  serving.join();
  EXPECT_TRUE(served.ok()) << served.Text();
  idle->SetReadTimeout(1s);
  EXPECT_TRUE(convoy::Is(idle->Next(1).error(), ErrConnClosed()));
  EXPECT_TRUE(loop->Shutdown(convoy::Background()).ok()) << "a second Shutdown returns at once";
  gate->release = true;
  busy->Close();
  idle->Close();
  gate->waitIdle();
}

TEST(TidewheelServer, ShutdownClosesConnectionsOnceIdle) {
  // Shared with the handler, which may still be running when the test body ends.
  auto gate = std::make_shared<BusyGate>();
  auto ln = Listen("tcp", "127.0.0.1:0");
  std::string addr = (*ln)->Addr().String();
  auto loop = NewEventLoop(
      [gate](const convoy::Context&, Connection& c) -> convoy::Error {
        gate->running.fetch_add(1);
        c.Skip(c.Len());
        c.Release();
        while (!gate->release.load()) std::this_thread::sleep_for(5ms);
        gate->running.fetch_sub(1);
        return {};
      },
      {WithShutdownTick(20ms)});
  std::thread serving([&, l = std::move(*ln)]() mutable { (void)loop->Serve(std::move(l)); });
  auto busy = dial(addr);
  busy->WriteString("work");
  busy->Flush();
  std::this_thread::sleep_for(50ms);
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    gate->release = true;
  });
  auto ctx = convoy::WithTimeout(convoy::Background(), 3s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop->Shutdown(ctx.ctx).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  releaser.join();
  serving.join();
  busy->SetReadTimeout(1s);
  EXPECT_TRUE(convoy::Is(busy->Next(1).error(), ErrConnClosed()));
  busy->Close();
  gate->waitIdle();
}

std::vector<std::string> fdLinks(pid_t pid) {
  std::vector<std::string> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char buf[256];
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), buf, sizeof buf - 1);
    if (n > 0) out.emplace_back(buf, static_cast<size_t>(n));
  }
  closedir(d);
  return out;
}

TEST(TidewheelServer, ChildProcessInheritsNoDescriptors) {
  EchoServer srv;
  std::vector<std::shared_ptr<Connection>> conns;
  for (int i = 0; i < 8; ++i) conns.push_back(dial(srv.addr));
  for (auto& c : conns) {
    c->WriteString("x");
    c->Flush();
    c->SetReadTimeout(2s);
    ASSERT_TRUE(c->Next(1).has_value());
  }
  auto countOurs = [](const std::vector<std::string>& links) {
    int n = 0;
    for (auto& l : links) {
      if (l.rfind("socket:", 0) == 0 || l.find("eventpoll") != std::string::npos ||
          l.find("eventfd") != std::string::npos) {
        ++n;
      }
    }
    return n;
  };
  ASSERT_GE(countOurs(fdLinks(getpid())), 2 * 8 + 3) << "the test holds sockets, epoll and eventfd";
  pid_t pid = 0;
  char sleepCmd[] = "/bin/sleep";
  char arg[] = "5";
  char* argv[] = {sleepCmd, arg, nullptr};
  ASSERT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  std::vector<std::string> child;
  for (int i = 0; i < 100; ++i) {
    // Wait until the child has exec'd (its fd table no longer mirrors ours).
    std::string exe(256, '\0');
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe.data(), exe.size());
    if (n > 0 && exe.substr(0, static_cast<size_t>(n)).find("sleep") != std::string::npos) break;
    std::this_thread::sleep_for(5ms);
  }
  child = fdLinks(pid);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(child.empty());
  EXPECT_EQ(countOurs(child), 0) << "the child inherited a socket, epoll or eventfd descriptor";
  for (auto& c : conns) c->Close();
}

TEST(TidewheelDialer, FailuresAndUnixDomain) {
  auto dialer = NewDialer();
  // Refused: the poller reports a hang-up.
  RawPeer gone;
  std::string addr = gone.addr;
  gone.ln.reset();
  auto refused = dialer->DialConnection("tcp", addr, 1s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(convoy::Is(refused.error(), ErrConnClosed())) << refused.error().Text();
  EXPECT_NE(refused.error().Text().find("by peer"), std::string::npos) << refused.error().Text();

  EXPECT_EQ(dialer->DialConnection("udp", addr, 1s).error().Text(), "unknown network udp");
  EXPECT_TRUE(convoy::Is(dialer->DialConnection("unix", "", 1s).error(), ErrMissingAddress()));
  EXPECT_FALSE(dialer->DialConnection("tcp", "no-port", 1s).has_value());
  EXPECT_TRUE(NewEventLoop(testing::echoOnce)->Shutdown(convoy::Background()).ok()) << "nothing served yet";

  // An empty host dials the unspecified address, which reaches loopback.
  {
    EchoServer srv;
    std::string port = srv.addr.substr(srv.addr.rfind(':'));
    auto c = dialer->DialConnection("tcp4", port, 1s);
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    (*c)->SetReadTimeout(2s);
    (*c)->WriteString("hey");
    (*c)->Flush();
    EXPECT_EQ(*(*c)->ReadString(3), "hey");
    (*c)->Close();
  }

  // Unix-domain echo.
  std::string path = "/tmp/tidewheel-test-" + std::to_string(getpid()) + ".sock";
  ::unlink(path.c_str());
  auto ln = Listen("unix", path);
  ASSERT_TRUE(ln.has_value()) << ln.error().Text();
  auto loop = NewEventLoop(testing::echoOnce, {WithShutdownTick(20ms)});
  std::thread serving([&, l = std::move(*ln)]() mutable { (void)loop->Serve(std::move(l)); });
  auto c = dialer->DialConnection("unix", path, 1s);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  (*c)->SetReadTimeout(2s);
  (*c)->WriteString("over unix");
  (*c)->Flush();
  EXPECT_EQ(*(*c)->ReadString(9), "over unix");
  EXPECT_TRUE((*c)->SetIdleTimeout(5s).ok()) << "keep-alive does not apply to Unix-domain sockets";
  (*c)->Close();
  EXPECT_TRUE(loop->Shutdown(convoy::Background()).ok());
  serving.join();
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace tidewheel
