// The client's breaker suite: a service layer keyed by caller, callee and
// method near the outer end of the middleware chain, and an instance layer
// keyed by the callee address after instance picking. Each layer is a panel
// of the base kit, made on first use, with its own trip settings, outcome
// rules and refusal error. State changes become "service_cb"/"instance_cb"
// events; an instance removed by discovery loses its breaker.
//
//   auto suite = NewCBSuite(nullptr);                 // service key: RPCInfo2Key
//   suite->UpdateServiceCBConfig("a/b/M", {true, 0.3, 100});
//   mws.push_back(ServiceCBMW(suite)); ... mws.push_back(InstanceCBMW(suite));
//   suite->Close();
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "lib/rpc/configmanager/item.h"
#include "lib/rpc/pkg/circuitbreak/circuitbreak.h"
#include "lib/rpc/pkg/endpoint/endpoint.h"
#include "lib/rpc/pkg/event/event.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"

namespace brisk::circuitbreak {

// The breaker settings of one key.
struct CBConfig {
  bool Enable = false;
  double ErrRate = 0;
  int64_t MinSample = 0;
  bool operator==(const CBConfig&) const = default;
};

// Enable true, ErrRate 0.5, MinSample 200.
CBConfig GetDefaultCBConfig();
// Copies; null stays null.
std::shared_ptr<CBConfig> DeepCopy(const CBConfig* c);
// Both absent: equal; one absent: not; else every field exactly.
bool Equals(const CBConfig* a, const CBConfig* b);

// The breaker settings as a configuration item (JSON "enable", "err_rate", "min_sample").
class CBConfigItem final : public CBConfig, public configmanager::ConfigValueItem, public configmanager::JSONDecodable {
 public:
  std::shared_ptr<configmanager::ConfigValueItem> DeepCopy() const override;
  bool EqualsTo(const configmanager::ConfigValueItem& other) const override;
  convoy::Error DecodeJSON(const configmanager::JSON& v) override;
};
// Makes breaker items from JSON texts.
const configmanager::Initializer& CBConfigItemInitializer();

using GenServiceCBKeyFunc = std::function<std::string(const std::shared_ptr<rpcinfo::RPCInfo>& ri)>;

// caller service "/" callee service "/" callee method; "" without call information.
std::string RPCInfo2Key(const std::shared_ptr<rpcinfo::RPCInfo>& ri);

// Diagnosis maps.
using DumpMap = std::map<std::string, std::any>;

class CBSuite : public std::enable_shared_from_this<CBSuite> {
 public:
  explicit CBSuite(GenServiceCBKeyFunc genKey);
  ~CBSuite();

  endpoint::Middleware ServiceCBMW();
  endpoint::Middleware InstanceCBMW();
  std::shared_ptr<Panel> ServicePanel();
  Control ServiceControl();

  void UpdateServiceCBConfig(const std::string& key, const CBConfig& cfg);
  void UpdateInstanceCBConfig(const CBConfig& cfg);
  // Stores the queue; with a bus, drops instance breakers on "discovery_change".
  void SetEventBusAndQueue(std::shared_ptr<event::Bus> bus, std::shared_ptr<event::Queue> queue);

  // "service" and "instance" (breakers that are not closed, or a "msg"),
  // "cb_config" ("service": key -> CBConfig, "instance": CBConfig).
  DumpMap Dump();
  // Closes both panels; later requests make fresh layers.
  convoy::Error Close();

 private:
  struct layer {
    std::shared_ptr<Panel> panel;
    Control control;
  };
  // What the controls, trip rules and state-change reports of the panels
  // read; shared with them so a control outlives the suite that made it.
  struct state {
    std::mutex serviceCfgMu;
    std::unordered_map<std::string, CBConfig> serviceCBConfig;
    std::shared_mutex instanceCfgMu;
    CBConfig instanceCBConfig;
    std::mutex eventsMu;
    std::shared_ptr<event::Queue> events;

    CBConfig serviceConfig(const std::string& key);
    CBConfig instanceConfig();
    void report(const char* layerName, const std::string& key, basekit::circuitbreak::State from,
                basekit::circuitbreak::State to, const basekit::circuitbreak::Metricer& m);
  };

  void initServiceCB();
  void initInstanceCB();
  void onDiscoveryChange(const event::EventPtr& ev);

  GenServiceCBKeyFunc genServiceCBKey_;
  std::shared_ptr<state> st_;
  // Layers are made and dropped during client construction and shutdown;
  // the mutex only keeps a concurrent first use from making two.
  std::mutex layerMu_;
  std::shared_ptr<layer> service_;
  std::shared_ptr<layer> instance_;
  std::shared_ptr<event::Bus> bus_;
};

std::shared_ptr<CBSuite> NewCBSuite(GenServiceCBKeyFunc genKey);

// The pass-through middleware for an absent suite.
endpoint::Middleware ServiceCBMW(const std::shared_ptr<CBSuite>& s);
endpoint::Middleware InstanceCBMW(const std::shared_ptr<CBSuite>& s);

}  // namespace brisk::circuitbreak
