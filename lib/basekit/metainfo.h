// Call-chain metadata carried in contexts: transient values for the next hop,
// stale values received from the caller, persistent values for every hop, and
// backward values returned from a callee. Loaded from and saved to transport
// maps ("RPC_TRANSIT_", "RPC_PERSIST_", "RPC_TRANSIT_UPSTREAM_") and HTTP
// headers ("rpc-transit-", "rpc-persist-").
//
//   ctx = basekit::metainfo::WithPersistentValue(ctx, "TENANT", "t1");
//   basekit::metainfo::SaveMetaInfoToMap(ctx, &headers);    // client side
//   ctx = basekit::metainfo::SetMetaInfoFromMap(ctx, headers);  // server side
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/platform/context.h"

namespace basekit::metainfo {

using Map = std::unordered_map<std::string, std::string>;

inline constexpr std::string_view kPrefixTransient = "RPC_TRANSIT_";
inline constexpr std::string_view kPrefixPersistent = "RPC_PERSIST_";
inline constexpr std::string_view kPrefixTransientUpstream = "RPC_TRANSIT_UPSTREAM_";
inline constexpr std::string_view kHTTPPrefixTransient = "rpc-transit-";
inline constexpr std::string_view kHTTPPrefixPersistent = "rpc-persist-";

// --- Forward values -----------------------------------------------------------

convoy::Context withTransientValue(const convoy::Context& ctx, std::string_view key, std::string_view value);
// A template so that string arguments bind here exactly, ahead of the
// context's own WithValue(ctx, std::string, std::any) found through ADL.
template <typename K, typename V>
  requires std::convertible_to<const K&, std::string_view> && std::convertible_to<const V&, std::string_view>
convoy::Context WithValue(const convoy::Context& ctx, const K& key, const V& value) {
  return withTransientValue(ctx, key, value);
}
convoy::Context WithPersistentValue(const convoy::Context& ctx, std::string_view key, std::string_view value);
// Flat list key1, value1, key2, value2, ...; an odd length aborts.
convoy::Context WithPersistentValues(const convoy::Context& ctx, const std::vector<std::string>& kvs);

// Stale and transient values (transient wins); nothing when there are none.
std::optional<Map> GetAllValues(const convoy::Context& ctx);
std::pair<std::string, bool> GetPersistentValue(const convoy::Context& ctx, std::string_view key);
std::optional<Map> GetAllPersistentValues(const convoy::Context& ctx);
void RangePersistentValues(const convoy::Context& ctx,
                           const std::function<bool(const std::string&, const std::string&)>& fn);
int CountPersistentValues(const convoy::Context& ctx);
// Received transient values become stale; the old stale ones are dropped.
convoy::Context TransferForward(const convoy::Context& ctx);
bool HasMetaInfo(const convoy::Context& ctx);

convoy::Context SetMetaInfoFromMap(const convoy::Context& ctx, const Map& m);
// Writes transient and persistent values into `m` (nothing when m is null).
void SaveMetaInfoToMap(const convoy::Context& ctx, Map* m);

// --- HTTP headers -------------------------------------------------------------

class HTTPHeaderCarrier {
 public:
  virtual ~HTTPHeaderCarrier() = default;
  virtual void Visit(const std::function<void(const std::string& name, const std::string& value)>& fn) const = 0;
};

class HTTPHeaderSetter {
 public:
  virtual ~HTTPHeaderSetter() = default;
  virtual void Set(std::string_view name, std::string_view value) = 0;
};

// Header name -> values; names set through Set are lower-cased.
class HTTPHeader : public HTTPHeaderCarrier, public HTTPHeaderSetter {
 public:
  std::unordered_map<std::string, std::vector<std::string>> fields;

  void Visit(const std::function<void(const std::string&, const std::string&)>& fn) const override;
  void Set(std::string_view name, std::string_view value) override;
};

convoy::Context FromHTTPHeader(const convoy::Context& ctx, const HTTPHeaderCarrier* carrier);
void ToHTTPHeader(const convoy::Context& ctx, HTTPHeaderSetter* setter);

// "trace-id" -> "TRACE_ID" and back ("TRACE_ID" -> "trace-id").
std::string HTTPHeaderToCGIVariable(std::string_view name);
std::string CGIVariableToHTTPHeader(std::string_view name);

// --- Backward values ------------------------------------------------------------

convoy::Context WithBackwardValues(const convoy::Context& ctx);
std::pair<std::string, bool> RecvBackwardValue(const convoy::Context& ctx, std::string_view key);
bool SetBackwardValue(const convoy::Context& ctx, std::string_view key, std::string_view value);
bool SetBackwardValuesFromMap(const convoy::Context& ctx, const Map& m);

convoy::Context WithBackwardValuesToSend(const convoy::Context& ctx);
bool SendBackwardValue(const convoy::Context& ctx, std::string_view key, std::string_view value);
std::optional<Map> AllBackwardValuesToSend(const convoy::Context& ctx);

}  // namespace basekit::metainfo
