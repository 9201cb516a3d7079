// The two gRPC services of the quota-limiter schema and their full method
// paths. Every method is unary. `QgateV2` hands out bandwidth tokens;
// `Quotas` administers quota values.
#pragma once

#include <string_view>

namespace qgate::pb {

namespace QgateV2 {
inline constexpr std::string_view kServiceName = "pb.QgateV2";
inline constexpr std::string_view kAcquire = "/pb.QgateV2/Acquire";
inline constexpr std::string_view kCount = "/pb.QgateV2/Count";
inline constexpr std::string_view kReport = "/pb.QgateV2/Report";
inline constexpr std::string_view kPurge = "/pb.QgateV2/Purge";
inline constexpr std::string_view kState = "/pb.QgateV2/State";
inline constexpr std::string_view kSetDiscount = "/pb.QgateV2/SetDiscount";
inline constexpr std::string_view kGetDiscount = "/pb.QgateV2/GetDiscount";
}  // namespace QgateV2

namespace Quotas {
inline constexpr std::string_view kServiceName = "pb.Quotas";
inline constexpr std::string_view kAddQuota = "/pb.Quotas/AddQuota";
inline constexpr std::string_view kGetQuota = "/pb.Quotas/GetQuota";
inline constexpr std::string_view kDeleteQuota = "/pb.Quotas/DeleteQuota";
inline constexpr std::string_view kGetSellQuota = "/pb.Quotas/GetSellQuota";
}  // namespace Quotas

}  // namespace qgate::pb
