// Helpers of the offline disk orders: phone-number check, report object key,
// the stored disk serial list, and one lock per account.
//
//   std::lock_guard lock(GetParcelMutex(accountId));   // serialises quota work of one account
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace convoy::common {

// True when the text matches ^\+*\d{11,14}$ (ASCII digits).
bool IsPhoneFormatValid(std::string_view phone);

// The object key of an order's migration report.
std::string GnrReportObjKey(int64_t accountId, std::string_view orderId, std::string_view reportPathPrefix);

// One disk serial number, {"sin": ...}.
struct SinValue {
  std::string Sin;
  friend bool operator==(const SinValue&, const SinValue&) = default;
};

// A form variable holding a disk serial list: {"name", "label", "value": [{"sin"}]}.
// The order column disk_sns stores the `value` list alone.
struct SinVariable {
  std::string Name;
  std::string Label;
  std::vector<SinValue> Value;
  friend bool operator==(const SinVariable&, const SinVariable&) = default;
};

void to_json(nlohmann::json& j, const SinValue& v);
void from_json(const nlohmann::json& j, SinValue& v);
void to_json(nlohmann::json& j, const SinVariable& v);
void from_json(const nlohmann::json& j, SinVariable& v);

// The serial numbers of a stored disk_sns list, in order, empty ones included.
// A text that does not decode is logged and gives an empty list.
std::vector<std::string> GnrSNListFromSNBak(std::string_view text);

// The process-wide lock of an account: made on first use, never removed.
std::mutex& GetParcelMutex(int64_t accountId);

}  // namespace convoy::common
