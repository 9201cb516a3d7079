// The name service (Wayfind): which service identities serve a bucket. One
// task per bucket, service name, data centre and cluster keeps a sticky
// weighted choice, refreshed every 30 s in the background; when the name
// service cannot answer, a fallback copy of the record is read instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/objstore/v1/addr.h"
#include "lib/objstore/v1/transport.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/http/client.h"

namespace objstore::v1 {

struct options;

struct MonikerEntry {
  std::string Moniker;
  float Weight = 0;
  std::string Idc;
  std::string Cluster;
  bool operator==(const MonikerEntry&) const = default;
};

// What a fetch yields.
struct MonikerInfo {
  std::vector<MonikerEntry> Moniker;
  int64_t UpdateTime = 0;
};
// Decodes the name service's reply body.
convoy::Result<MonikerInfo> decodeMonikerInfo(std::string_view body);

// Where the fallback copy of a bucket's record lies: a URL template filled
// with the data centre and the bucket.
struct noxvEndpoint {
  std::string endpoint;
  std::string region;
  std::string idc;
};

struct WayfindSettings {
  convoy::Clock* clock = nullptr;  // RealClock() when null
  LookupFunc lookup;               // env::discovery::LookupName when empty
  convoy::Duration requestTimeout = std::chrono::seconds(1);
  convoy::Duration refreshEvery = std::chrono::seconds(30);
  // Fallback templates by region ("" key: every other region); deployment data.
  std::map<std::string, std::string> fallbackByRegion;
  std::string myMoniker;  // the caller identity sent; env::MONIKER() when empty
};

class WayfindManager;

class wayfindTask {
 public:
  wayfindTask(WayfindManager* mgr, std::string bucket, std::string serviceName, std::string idc, std::string cluster,
              noxvEndpoint fallback);

  MonikerEntry allocate();
  void refreshOnce();
  void WithMoniker(std::vector<MonikerEntry> list);
  int64_t getMonikerUpdateTS() const;
  MonikerEntry defaultEntry() const;

  // Fetch kind 0 (the name service) or 1 (the fallback copy).
  convoy::Result<MonikerInfo> getMonikerInfo(int kind);

  const std::string bucket, noxSerName, idc, cluster;
  const noxvEndpoint fallback;

 private:
  void setMonikerInfo(const MonikerInfo& info);

  WayfindManager* mgr_;
  mutable std::mutex mu_;
  bool allocated_ = false;
  std::vector<MonikerEntry> moniker_;
  int64_t monikerUpdateTs_ = 0;
  size_t lastIndex_ = 0;
  std::once_flag initOnce_;
};

class WayfindManager {
 public:
  explicit WayfindManager(WayfindSettings s);
  ~WayfindManager();

  // The process-wide manager (made on first use, its refresher started).
  static WayfindManager& Global();
  // Settings of the process-wide manager; only before its first use.
  static void ConfigureGlobal(WayfindSettings s);

  // The task registered for the options' key, else a new one (registered,
  // not fetched).
  std::shared_ptr<wayfindTask> NewTask(const options& o);
  // The registered task, else a new one fetched once and registered.
  std::shared_ptr<wayfindTask> initTask(const options& o);
  std::shared_ptr<wayfindTask> getTask(const options& o) const;
  void addTask(std::shared_ptr<wayfindTask> t, const options& o);
  static std::string genGlobalKey(const options& o);

  // Every task fetches once, one after another.
  void refreshAll();
  // Starts the 30 s refresher on its own thread.
  void Start();

  const WayfindSettings& settings() const { return settings_; }
  convoy::http::Client& httpClient() { return client_; }
  convoy::Clock& clock() const;
  noxvEndpoint chooseEndpoint(const std::string& idc) const;

 private:
  WayfindSettings settings_;
  convoy::http::Client client_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<wayfindTask>> taskList_;
  convoy::ContextWithCancel stop_;
  std::jthread refresher_;
};

// The transport of a client without endpoint: the name-service task of its
// options and an address manager over it.
convoy::Result<std::shared_ptr<IhttpClient>> newHttpClientWithWayfind(const options& o, WayfindManager** manager);
// The host of a request of a client without endpoint.
std::string wayfindNodeHost(WayfindManager* manager, const options& o);
// Makes sure a task exists for the options, when the process has a manager.
void wayfindInitTask(const options& o);

// The content-delivery rings: sorted points of each product's domains.
struct consistentNode {
  uint64_t Value = 0;
  std::string Name;
};
uint64_t md5uint64(std::string_view text);
struct RingRow {
  std::string product, domain;
  int points = 100;
};
std::map<std::string, std::vector<consistentNode>> buildRings(const std::vector<RingRow>& rows);

}  // namespace objstore::v1
