#include "lib/rpc/pkg/limiter/item_limiter.h"

namespace brisk::limiter {

std::shared_ptr<configmanager::ConfigValueItem> LimiterConfig::DeepCopy() const {
  return std::make_shared<LimiterConfig>(*this);
}

bool LimiterConfig::EqualsTo(const configmanager::ConfigValueItem& other) const {
  const auto& o = configmanager::SameKind<LimiterConfig>(other);
  return ConnectionLimit == o.ConnectionLimit && QPSLimit == o.QPSLimit;
}

convoy::Error LimiterConfig::DecodeJSON(const configmanager::JSON& v) {
  CONVOY_TRY(configmanager::ExpectObject(v, "limiter config"));
  if (v.is_null()) return {};
  CONVOY_TRY(configmanager::ReadInt64(v, "connection_limit", &ConnectionLimit));
  CONVOY_TRY(configmanager::ReadInt64(v, "qps_limit", &QPSLimit));
  return {};
}

const configmanager::Initializer& LimiterConfigInitializer() {
  static const configmanager::Initializer init =
      configmanager::JsonInitializer<LimiterConfig>([] { return std::make_shared<LimiterConfig>(); });
  return init;
}

}  // namespace brisk::limiter
