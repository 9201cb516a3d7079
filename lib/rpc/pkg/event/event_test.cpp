#include "lib/rpc/pkg/event/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brisk::event {
namespace {

using namespace std::chrono_literals;

EventPtr ev(std::string name) { return std::make_shared<const Event>(Event{std::move(name), {}, "", {}}); }

std::atomic<int> plainCalls{0};
void plainCallback(const EventPtr&) { plainCalls.fetch_add(1); }

// Callbacks made from one function with different bound data.
void countInto(std::atomic<int>* n, const EventPtr&) { n->fetch_add(1); }
Callback counter(std::atomic<int>* n) {
  return BindCallback(reinterpret_cast<const void*>(&countInto), [n](const EventPtr& e) { countInto(n, e); });
}

TEST(Bus, DispatchAndWaitRunsEveryWatcher) {
  auto bus = NewEventBus();
  std::atomic<int> slowDone{0};
  for (int i = 0; i < 3; ++i) {
    bus->Watch("change", BindCallback(&slowDone, [&slowDone](const EventPtr& e) {
                 std::this_thread::sleep_for(20ms);
                 EXPECT_EQ(e->Name, "change");
                 slowDone.fetch_add(1);
               }));
  }
  bus->DispatchAndWait(ev("change"));
  EXPECT_EQ(slowDone, 3);

  // Nobody watches: returns at once, with or without waiting.
  bus->Dispatch(ev("nobody"));
  bus->DispatchAndWait(ev("nobody"));
}

TEST(Bus, UnwatchByIdentity) {
  auto bus = NewEventBus();
  std::atomic<int> a{0}, b{0};
  bus->Watch("e", counter(&a));
  bus->Watch("e", counter(&b));
  plainCalls = 0;
  bus->Watch("e", FromFunction(&plainCallback));
  bus->Watch("e", FromFunction(&plainCallback));  // listed twice
  bus->DispatchAndWait(ev("e"));
  EXPECT_EQ(a + b, 2);
  EXPECT_EQ(plainCalls, 2);

  bus->Unwatch("e", counter(nullptr));  // same function: both bound callbacks go
  bus->DispatchAndWait(ev("e"));
  EXPECT_EQ(a + b, 2);
  EXPECT_EQ(plainCalls, 4);

  bus->Unwatch("e", FromFunction(&plainCallback));
  bus->Unwatch("never", FromFunction(&plainCallback));
  bus->DispatchAndWait(ev("e"));
  EXPECT_EQ(plainCalls, 4);
}

TEST(Bus, DispatchDoesNotWait) {
  auto bus = NewEventBus();
  std::atomic<bool> release{false};
  std::atomic<bool> ran{false};
  bus->Watch("slow", BindCallback(nullptr, [&](const EventPtr&) {
               while (!release) std::this_thread::sleep_for(1ms);
               ran = true;
             }));
  bus->Dispatch(ev("slow"));
  EXPECT_FALSE(ran);
  release = true;
  for (int i = 0; i < 400 && !ran; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ran);
}

std::vector<std::string> names(const std::vector<EventPtr>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e->Name);
  return out;
}

TEST(Queue, Bounds) {
  struct Case {
    int capacity;
    std::vector<std::string> pushes;
    std::vector<std::string> want;
  } cases[] = {
      {3, {}, {}},
      {3, {"a"}, {"a"}},
      {3, {"a", "b", "c"}, {"c", "b", "a"}},
      {3, {"a", "b", "c", "d"}, {"d", "c", "b"}},
      {3, {"a", "b", "c", "d", "e", "f", "g"}, {"g", "f", "e"}},
      {1, {"a", "b"}, {"b"}},
      {0, {"a", "b"}, {"b"}},
  };
  for (const auto& c : cases) {
    auto q = NewQueue(c.capacity);
    for (const auto& p : c.pushes) q->Push(ev(p));
    EXPECT_EQ(names(q->Dump()), c.want) << c.capacity << " " << c.pushes.size();
  }
}

TEST(Queue, ConcurrentPushAndDump) {
  auto q = NewQueue(kMaxEventNum);
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&q] {
      for (int i = 0; i < 500; ++i) q->Push(ev("x"));
    });
  }
  for (int i = 0; i < 100; ++i) EXPECT_LE(q->Dump().size(), static_cast<size_t>(kMaxEventNum));
  writers.clear();
  EXPECT_EQ(q->Dump().size(), static_cast<size_t>(kMaxEventNum));
}

}  // namespace
}  // namespace brisk::event
