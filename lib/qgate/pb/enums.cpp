#include "lib/qgate/pb/enums.h"

#include <fmt/format.h>

namespace qgate::pb {

namespace internal {
// Made at build time from proto.proto (file_descriptor.cpp in the build tree).
extern const uint8_t kFileDescriptorGz[];
extern const size_t kFileDescriptorGzSize;
}  // namespace internal

namespace {

constexpr EnumValue kAcquireStatusValues[] = {
    {0, "Ok"}, {1, "Insufficient"}, {2, "OutOfQuota"}, {3, "NoLimit"}, {5, "ReqFailed"}};
constexpr EnumValue kQuotaTypeValues[] = {{0, "Get"}, {1, "Put"}, {3, "GetRate"}, {4, "PutRate"}, {6, "Count"}};
constexpr EnumValue kPacingValues[] = {{0, "Allow"}, {1, "Forbid"}};
constexpr EnumValue kPriorityValues[] = {{0, "Level0"}, {1, "Level1"}};
constexpr EnumValue kFlagTypeValues[] = {{0, "AutoDiscovery"}, {1, "NoDiscovery"}};

std::string nameOf(const EnumTable& t, int32_t v) {
  std::string_view name = t.NameOf(v);
  return name.empty() ? fmt::format("{}", v) : std::string(name);
}

std::pair<std::span<const uint8_t>, std::vector<int>> at(int index) {
  return {FileDescriptorGz(), std::vector<int>{index}};
}

}  // namespace

constinit const EnumTable kAcquireStatusTable{"AcquireStatus", kAcquireStatusValues};
constinit const EnumTable kQuotaTypeTable{"QuotaType", kQuotaTypeValues};
constinit const EnumTable kPacingTable{"Pacing", kPacingValues};
constinit const EnumTable kPriorityTable{"Priority", kPriorityValues};
constinit const EnumTable kFlagTypeTable{"FlagType", kFlagTypeValues};

std::string String(AcquireStatus v) { return nameOf(kAcquireStatusTable, int32_t(v)); }
std::string String(QuotaType v) { return nameOf(kQuotaTypeTable, int32_t(v)); }
std::string String(Pacing v) { return nameOf(kPacingTable, int32_t(v)); }
std::string String(Priority v) { return nameOf(kPriorityTable, int32_t(v)); }

std::pair<std::span<const uint8_t>, std::vector<int>> EnumDescriptor(AcquireStatus) { return at(0); }
std::pair<std::span<const uint8_t>, std::vector<int>> EnumDescriptor(QuotaType) { return at(1); }
std::pair<std::span<const uint8_t>, std::vector<int>> EnumDescriptor(Pacing) { return at(2); }
std::pair<std::span<const uint8_t>, std::vector<int>> EnumDescriptor(Priority) { return at(3); }

std::span<const uint8_t> FileDescriptorGz() {
  return {internal::kFileDescriptorGz, internal::kFileDescriptorGzSize};
}

}  // namespace qgate::pb
