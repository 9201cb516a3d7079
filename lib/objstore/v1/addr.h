// Node address discovery for clients without an endpoint: an address manager
// per client that learns the store's nodes from service discovery (or from
// TEST_NOXAPI_ADDR), weighs each by its recent connects, takes failing ones
// out of rotation, and a process-wide prober that tries them again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/env/discovery.h"
#include "lib/objstore/v1/transport.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace objstore::v1 {

class wayfindTask;

struct addr {
  std::string ipPort;
  int64_t weight = 0;
  bool operator==(const addr&) const = default;
};

struct allocInternalAddr {
  std::string ipPort;
  int64_t weight = 0;
  int64_t soFarWeightSum = 0;
};

// Weighted choice over one address list.
class addrAllocator {
 public:
  addrAllocator(std::vector<addr> list, int64_t threshold, convoy::TimePoint now);
  std::string getOneAddr() const;
  void rmOneAddr(const std::string& a);
  std::vector<addr> getAddrList() const;
  size_t size() const;
  int64_t totalWeight() const;

 private:
  void build(const std::vector<addr>& list);

  mutable std::shared_mutex rwMutex_;
  convoy::TimePoint timestamp_;
  std::vector<allocInternalAddr> addrList_;
  int64_t totalWeight_ = 0;
  int64_t threshHold_ = 0;
};

struct statRecord {
  std::atomic<int32_t> totalCnt{0}, succCnt{0}, failCnt{0}, failInARowCnt{0};
};

// Connect statistics of one address list; the map never changes after creation.
class addrStatsor {
 public:
  addrStatsor(const std::vector<addr>& list, convoy::TimePoint now);
  void cnt(const std::string& a);
  void cntSucc(const std::string& a);
  int32_t cntFail(const std::string& a);
  const statRecord* record(const std::string& a) const;

 private:
  std::map<std::string, std::unique_ptr<statRecord>> addr2Stats_;
  convoy::TimePoint timestamp_;
};

// 100 for an address without failures or picks; else 0..97 or 100 from the failure share.
int64_t succRatioOf(const statRecord* r);

// The process-wide prober of failed addresses.
class addrDetector {
 public:
  struct Settings {
    convoy::Clock* clock = nullptr;  // RealClock() when null
    convoy::Duration probeAfter = std::chrono::seconds(30);
    convoy::Duration dropAfter = std::chrono::seconds(600);
    convoy::Duration idleSleep = std::chrono::seconds(1);
    convoy::Duration dialTimeout = std::chrono::seconds(1);
  };
  explicit addrDetector(Settings s);
  ~addrDetector();

  void addOneAddr(const std::string& a);
  void rmAddres(const std::vector<std::string>& list);
  std::vector<std::string> getAddrList() const;
  std::optional<std::string> getOneToDetect(convoy::TimePoint now);
  // One round of the probe loop: false when nothing was due.
  bool detectOnce();
  bool detect(const std::string& a) const;
  // Starts the probe loop on its own thread (stopped by the destructor).
  void Start();

 private:
  struct toDetectAddr {
    std::string ipPort;
    convoy::TimePoint timestatmp;
  };
  convoy::Clock& clock() const;

  Settings settings_;
  mutable std::shared_mutex rwMutex_;
  std::vector<toDetectAddr> toDetectAddrList_;
  convoy::ContextWithCancel stop_;
  std::jthread loop_;
};

// The process's detector, made (and its loop started) on first use.
std::shared_ptr<addrDetector> getDetector();

using LookupFunc = std::function<convoy::Result<env::discovery::Endpoints>(
    const convoy::Context&, std::string_view, const std::vector<env::discovery::LookupOptions>&)>;

struct AddrManagerSettings {
  convoy::Clock* clock = nullptr;                 // RealClock() when null
  LookupFunc lookup;                              // env::discovery::LookupName when empty
  std::shared_ptr<addrDetector> detector;         // getDetector() when null
  std::optional<std::string> testAddrs;           // TEST_NOXAPI_ADDR as read at start when unset
  convoy::Duration refreshGap = std::chrono::seconds(10);
  convoy::Duration underWeightTTL = std::chrono::seconds(60);
};

class addrManager final : public AddrPicker {
 public:
  static std::shared_ptr<addrManager> newAddrManager(std::string cluster, std::string idc, std::string serviceName,
                                                     AddrManagerSettings s = {});
  static std::shared_ptr<addrManager> newAddrManagerWithWayfind(std::string cluster, std::string idc,
                                                                std::string serviceName,
                                                                std::shared_ptr<wayfindTask> task,
                                                                AddrManagerSettings s = {});

  std::string getAddr() override;
  void cntSucc(const std::string& a) override;
  void cntFail(const std::string& a) override;
  void fastCntFail(const std::string& a) override;
  convoy::Error refresh();

  // For tests.
  std::vector<addr> currentList() const;
  std::map<std::string, convoy::TimePoint> underWeight() const;
  std::vector<addr> calNewAddrList(const std::vector<std::string>& endpoints);
  std::shared_ptr<addrStatsor> statsor() const;

 private:
  addrManager() = default;
  struct Names {
    std::string serviceName, cluster, idc;
  };
  Names getServiceName();
  convoy::Result<std::vector<std::string>> getEndpoints(const std::string& idc, const std::string& cluster,
                                                        const std::string& serviceName);
  convoy::Clock& clock() const;
  void install(const std::vector<addr>& list, int64_t threshold);

  mutable std::mutex mutex_;
  std::shared_ptr<addrDetector> detector_;
  std::shared_ptr<addrAllocator> alloctor_;
  std::shared_ptr<addrStatsor> statsor_;
  std::map<std::string, convoy::TimePoint> underWeightAddrTS_;
  std::string cluster_, idc_, serviceName_;
  convoy::TimePoint lastRefreshTS_{};
  int64_t lastWayfindUpdateTS_ = 0;
  std::shared_ptr<wayfindTask> wayfindTask_;
  bool useWayfind_ = false;
  AddrManagerSettings settings_;
};

// The plain transport: with an endpoint it dials that endpoint; without one it
// makes an address manager for the cluster, data centre and service name and
// refreshes it once, failing when that refresh fails.
convoy::Result<std::shared_ptr<httpClient>> newHttpClient(std::string cluster, std::string idc, std::string endpoint,
                                                          std::string serviceName, TransportSettings settings = {},
                                                          AddrManagerSettings addrSettings = {});

// TEST_NOXAPI_ADDR as the process found it at start.
const std::string& testNoxapiAddr();

}  // namespace objstore::v1
