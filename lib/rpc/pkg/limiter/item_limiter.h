// The limits of a server as a configuration item (JSON "connection_limit",
// "qps_limit").
//
//   auto item = (*LimiterConfigInitializer()(R"({"connection_limit":100})"));
#pragma once

#include <cstdint>

#include "lib/rpc/configmanager/item.h"

namespace brisk::limiter {

class LimiterConfig final : public configmanager::ConfigValueItem, public configmanager::JSONDecodable {
 public:
  int64_t ConnectionLimit = 0;
  int64_t QPSLimit = 0;

  std::shared_ptr<configmanager::ConfigValueItem> DeepCopy() const override;
  bool EqualsTo(const configmanager::ConfigValueItem& other) const override;
  convoy::Error DecodeJSON(const configmanager::JSON& v) override;
};

const configmanager::Initializer& LimiterConfigInitializer();

}  // namespace brisk::limiter
