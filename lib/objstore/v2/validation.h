// Checks of bucket names, object keys and enumerated values run before a
// request is built: nothing when accepted, else one of the shared client errors.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/objstore/v2/enum/enum.h"
#include "lib/objstore/v2/errors.h"

namespace nox {

Error IsValidBucketName(std::string_view name);
Error validKey(std::string_view key);
Error isValidKey(std::string_view key, std::initializer_list<std::string_view> more = {});
Error isValidNames(std::string_view bucket, std::string_view key, std::initializer_list<std::string_view> more = {});
Error isValidACL(const enums::ACLType& v);
Error isValidStorageClass(const enums::StorageClassType& v);
Error isValidGrantee(const enums::GranteeType& v);
Error isValidCannedType(const enums::CannedType& v);
Error isValidAzRedundancy(const enums::AzRedundancyType& v);
Error isValidMetadataDirective(const enums::MetadataDirectiveType& v);
Error isValidPermission(const enums::PermissionType& v);
Error isValidSSECAlgorithm(std::string_view algorithm);

}  // namespace nox
