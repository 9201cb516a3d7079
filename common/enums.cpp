#include "common/enums.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace convoy::common {

namespace {

constexpr std::array<std::pair<ProtoVersion, std::string_view>, 5> kProtoNames{{
    {ProtoVersion::Noxv4, "Noxv4"},
    {ProtoVersion::S3, "S3"},
    {ProtoVersion::Noxv1, "Noxv1"},
    {ProtoVersion::Local, "Local"},
    {ProtoVersion::Url, "Url"},
}};

const Error& errDbParseProtoVersion() {
  static const Error err = Error::New("db parse ProtoVersion error");
  return err;
}

}  // namespace

std::string_view ToString(ProtoVersion v) {
  for (const auto& [value, name] : kProtoNames) {
    if (value == v) return name;
  }
  return "Unknown";
}

ProtoVersion ProtoVersionFromName(std::string_view name) {
  for (const auto& [value, known] : kProtoNames) {
    if (known == name) return value;
  }
  return kUnknownProtoVersion;
}

std::string ProtoVersionColumnValue(ProtoVersion v) { return std::string(ToString(v)); }

Result<ProtoVersion> ScanProtoVersion(const DbCell& cell) {
  if (const auto* text = std::get_if<std::string>(&cell)) return ProtoVersionFromName(*text);
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&cell)) {
    return ProtoVersionFromName(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  return Unexpected(errDbParseProtoVersion());
}

void to_json(nlohmann::json& j, ProtoVersion v) { j = static_cast<int32_t>(v); }

void from_json(const nlohmann::json& j, ProtoVersion& v) { v = static_cast<ProtoVersion>(j.get<int32_t>()); }

std::string_view ToString(ScannerType v) {
  switch (v) {
    case ScannerType::TableScan:
      return "TableScan";
    case ScannerType::ArrayScan:
      return "ArrayScan";
    case ScannerType::FileScan:
      return "FileScan";
    default:
      return "NoneScan";
  }
}

void to_json(nlohmann::json& j, ScannerType v) { j = static_cast<int64_t>(v); }

void from_json(const nlohmann::json& j, ScannerType& v) { v = static_cast<ScannerType>(j.get<int64_t>()); }

}  // namespace convoy::common
