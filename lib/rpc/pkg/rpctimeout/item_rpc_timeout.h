// The RPC timeouts as a configuration item (JSON "rpc_timeout_ms",
// "conn_timeout_ms"), usable as a call's timeouts: the read-write timeout
// follows the RPC timeout.
//
//   auto item = (*RPCTimeoutInitializer()(R"({"rpc_timeout_ms":1500})"));
//   std::dynamic_pointer_cast<RPCTimeoutItem>(item)->RPCTimeout();   // 1.5s
#pragma once

#include "lib/platform/clock.h"
#include "lib/rpc/configmanager/item.h"
#include "lib/rpc/pkg/rpcinfo/rpc_config.h"

namespace brisk::rpctimeout {

// The kind is RPCTimeout; its class carries another name because it also
// answers RPCTimeout() as a set of call timeouts.
class RPCTimeoutItem final : public configmanager::ConfigValueItem,
                         public configmanager::JSONDecodable,
                         public rpcinfo::Timeouts {
 public:
  int RPCTimeoutMS = 0;
  int ConnTimeoutMS = 0;

  std::shared_ptr<configmanager::ConfigValueItem> DeepCopy() const override;
  bool EqualsTo(const configmanager::ConfigValueItem& other) const override;
  convoy::Error DecodeJSON(const configmanager::JSON& v) override;

  convoy::Duration RPCTimeout() const override;
  convoy::Duration ConnectTimeout() const override;
  convoy::Duration ReadWriteTimeout() const override;
};

using RPCTimeout = RPCTimeoutItem;

const configmanager::Initializer& RPCTimeoutInitializer();

}  // namespace brisk::rpctimeout
