// Shared enumerations of the foundation: the storage protocol of an endpoint
// (`ProtoVersion`) and the listing-source kind of a scanner (`ScannerType`),
// with their text, JSON (the number) and database-column (the name) forms.
//
//   ProtoVersion p = ProtoVersion::S3;
//   ToString(p);                       // "S3"
//   ProtoVersionFromName("Local");     // ProtoVersion::Local
//   nlohmann::json j = p;              // 1
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/platform/error.h"

namespace convoy::common {

// Storage protocol of an endpoint.
enum class ProtoVersion : int32_t {
  Noxv4 = 0,
  S3 = 1,
  Noxv1 = 2,
  Local = 3,
  Url = 4,
};

// The value a column name that is not recognised reads back as.
inline constexpr ProtoVersion kUnknownProtoVersion = static_cast<ProtoVersion>(999);

// "Noxv4", "S3", "Noxv1", "Local", "Url"; "Unknown" for any other value.
std::string_view ToString(ProtoVersion v);
// The value of a name written by ToString; an unrecognised name gives 999.
ProtoVersion ProtoVersionFromName(std::string_view name);

// A database cell as the task store hands it over: NULL, integer, real, text or bytes.
using DbCell = std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>>;

// Column form: the value is stored by name.
std::string ProtoVersionColumnValue(ProtoVersion v);
// Reads a column back: text or bytes by name (unrecognised → 999); any other
// kind of cell fails with "db parse ProtoVersion error".
Result<ProtoVersion> ScanProtoVersion(const DbCell& cell);

// JSON form: the number.
void to_json(nlohmann::json& j, ProtoVersion v);
void from_json(const nlohmann::json& j, ProtoVersion& v);

// Listing-source kind of a scanner (a 64-bit number on the wire).
enum class ScannerType : int64_t {
  NoneScan = 0,
  TableScan = 1,
  ArrayScan = 2,
  FileScan = 3,
  BucketInventoryScan = 4,
};

// "TableScan", "ArrayScan", "FileScan"; "NoneScan" for every other value,
// BucketInventoryScan included (log lines only; nothing parses it back).
std::string_view ToString(ScannerType v);

// JSON form: the number.
void to_json(nlohmann::json& j, ScannerType v);
void from_json(const nlohmann::json& j, ScannerType& v);

}  // namespace convoy::common
