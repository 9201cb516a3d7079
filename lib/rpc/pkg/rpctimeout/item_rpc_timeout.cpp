#include "lib/rpc/pkg/rpctimeout/item_rpc_timeout.h"

namespace brisk::rpctimeout {

std::shared_ptr<configmanager::ConfigValueItem> RPCTimeoutItem::DeepCopy() const {
  return std::make_shared<RPCTimeoutItem>(*this);
}

bool RPCTimeoutItem::EqualsTo(const configmanager::ConfigValueItem& other) const {
  const auto& o = configmanager::SameKind<RPCTimeoutItem>(other);
  return ConnTimeoutMS == o.ConnTimeoutMS && RPCTimeoutMS == o.RPCTimeoutMS;
}

convoy::Error RPCTimeoutItem::DecodeJSON(const configmanager::JSON& v) {
  CONVOY_TRY(configmanager::ExpectObject(v, "rpc timeout config"));
  if (v.is_null()) return {};
  CONVOY_TRY(configmanager::ReadInt(v, "rpc_timeout_ms", &RPCTimeoutMS));
  CONVOY_TRY(configmanager::ReadInt(v, "conn_timeout_ms", &ConnTimeoutMS));
  return {};
}

convoy::Duration RPCTimeoutItem::RPCTimeout() const { return std::chrono::milliseconds(RPCTimeoutMS); }
convoy::Duration RPCTimeoutItem::ConnectTimeout() const { return std::chrono::milliseconds(ConnTimeoutMS); }
convoy::Duration RPCTimeoutItem::ReadWriteTimeout() const { return std::chrono::milliseconds(RPCTimeoutMS); }

const configmanager::Initializer& RPCTimeoutInitializer() {
  static const configmanager::Initializer init =
      configmanager::JsonInitializer<RPCTimeoutItem>([] { return std::make_shared<RPCTimeoutItem>(); });
  return init;
}

}  // namespace brisk::rpctimeout
