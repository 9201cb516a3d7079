#include "common/storage_vendor.h"

#include <array>
#include <utility>

namespace convoy::common {
namespace {

constexpr std::array<std::pair<StorageVendor, std::string_view>, 13> kNames{{
    {StorageVendor::NOX, "StorageVendorNOX"},
    {StorageVendor::S3, "StorageVendorS3"},
    {StorageVendor::OrvCloud, "StorageVendorOrvCloud"},
    {StorageVendor::OBS, "StorageVendorOBS"},
    {StorageVendor::COS, "StorageVendorCOS"},
    {StorageVendor::OSS, "StorageVendorOSS"},
    {StorageVendor::Kodo, "StorageVendorKodo"},
    {StorageVendor::Ks3, "StorageVendorKs3"},
    {StorageVendor::GCS, "StorageVendorGCS"},
    {StorageVendor::URLAtInnerBkt, "StorageVendorURLAtInnerBkt"},
    {StorageVendor::URLAtEndPoint, "StorageVendorURLAtEndPoint"},
    {StorageVendor::FileAtEndPoint, "StorageVendorFileAtEndPoint"},
    {StorageVendor::BucketInventory, "StorageVendorBucketInventory"},
}};

}  // namespace

std::string String(StorageVendor v) {
  for (const auto& [member, name] : kNames)
    if (member == v) return std::string(name);
  return "<UNSET>";
}

Result<StorageVendor> StorageVendorFromString(std::string_view s) {
  for (const auto& [member, name] : kNames)
    if (name == s) return member;
  return Unexpected(Error::New("not a valid StorageVendor string"));
}

}  // namespace convoy::common
