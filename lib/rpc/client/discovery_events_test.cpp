#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "lib/rpc/client/internal.h"

namespace brisk::client::internal {
namespace {

TEST(DiscoveryEvents, ChangeOnTheBusAndItsSummaryOnTheQueue) {
  std::shared_ptr<event::Bus> bus = event::NewEventBus();
  std::shared_ptr<event::Queue> queue = event::NewQueue(event::kMaxEventNum);
  std::mutex mu;
  std::vector<event::EventPtr> seen;
  bus->Watch("discovery_change", event::BindCallback(&seen, [&](const event::EventPtr& e) {
               std::lock_guard lk(mu);
               seen.push_back(e);
             }));
  auto hook = discoveryEventHandler("discovery_change", bus, queue);
  discovery::Change change;
  change.Result = discovery::Result{true, "R:svc", {discovery::NewInstance("tcp", "127.0.0.1:2", 7)}};
  change.Removed = {discovery::NewInstance("tcp", "127.0.0.1:1", 10), discovery::NewInstance("unix", "/run/s", 3)};
  hook(&change);

  auto queued = queue->Dump();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]->Name, "discovery_change");
  const auto& summary = std::any_cast<const std::map<std::string, std::any>&>(queued[0]->Extra);
  EXPECT_FALSE(summary.at("Added").has_value());  // no instances: none
  EXPECT_FALSE(summary.at("Updated").has_value());
  const auto& removed = std::any_cast<const std::vector<instInfo>&>(summary.at("Removed"));
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].Address, "tcp://127.0.0.1:1");
  EXPECT_EQ(removed[0].Weight, 10);
  EXPECT_EQ(removed[1].Address, "unix:///run/s");

  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lk(mu);
      if (!seen.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lk(mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]->Time, queued[0]->Time);
  const auto& sent = std::any_cast<const discovery::Change&>(seen[0]->Extra);
  EXPECT_EQ(sent.Result.CacheKey, "R:svc");
  EXPECT_EQ(sent.Removed.size(), 2u);
}

}  // namespace
}  // namespace brisk::client::internal
