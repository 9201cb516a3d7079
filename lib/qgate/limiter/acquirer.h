// What one caller asks of the limiter, and the records that travel between
// the limiter and its remote acquirers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lib/qgate/pb/enums.h"

namespace qgate::limiter {

// What one caller wants to acquire; never changed by the library.
struct Acquirer {
  std::string Key{};
  pb::Priority Priority = pb::Priority::Level0;
  pb::QuotaType QuotaType = pb::QuotaType::Get;
  // "tenant" makes `Role` the tenant identity.
  std::string RoleName{};
  std::string Role{};
  std::string Action{};
  std::string SubAction{};
  pb::Pacing Pacing = pb::Pacing::Allow;
  bool Async = false;
};

// The key of the limiter's acquirer maps.
struct AcqKey {
  std::string Key{};
  pb::Priority Priority = pb::Priority::Level0;
  pb::QuotaType QuotaType = pb::QuotaType::Get;
  bool operator==(const AcqKey&) const = default;
};

// The outcome of one remote acquisition.
struct AcquireResult {
  uint64_t acquired = 0;
  pb::AcquireStatus status = pb::AcquireStatus::Ok;
  int32_t prop = 0;
};

// Asks the service for a number of tokens.
using AcquireAction = std::function<AcquireResult(uint64_t)>;

// One counter update for `Count` and `Report`.
struct CountAcquirer {
  std::string Key{};
  std::string Node{};
  int64_t PrevCount = 0;
  int64_t Count = 0;
  int64_t Version = 0;
};

struct CountState {
  int64_t Count = 0;
  int64_t Total = 0;
  int64_t Limit = 0;
};

}  // namespace qgate::limiter
