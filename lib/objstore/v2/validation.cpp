#include "lib/objstore/v2/validation.h"

namespace nox {
namespace {

template <typename T>
Error oneOf(const T& v, std::initializer_list<const T*> accepted, const Error& err) {
  for (const T* a : accepted) {
    if (v == *a) return {};
  }
  return err;
}

}  // namespace

Error IsValidBucketName(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return ErrBucketNameLength;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return ErrBucketNameCharset;
  }
  if (name.front() == '-' || name.back() == '-') return ErrBucketNameHyphen;
  return {};
}

Error validKey(std::string_view key) { return key.empty() ? ErrObjectNameLength : Error{}; }

Error isValidKey(std::string_view key, std::initializer_list<std::string_view> more) {
  CONVOY_TRY(validKey(key));
  for (std::string_view k : more) CONVOY_TRY(validKey(k));
  return {};
}

Error isValidNames(std::string_view bucket, std::string_view key, std::initializer_list<std::string_view> more) {
  CONVOY_TRY(IsValidBucketName(bucket));
  return isValidKey(key, more);
}

Error isValidACL(const enums::ACLType& v) {
  using namespace enums;
  return oneOf(v,
               {&ACLPrivate, &ACLPublicRead, &ACLPublicReadWrite, &ACLAuthRead, &ACLBucketOwnerRead,
                &ACLBucketOwnerFullControl, &ACLLogDeliveryWrite, &ACLBucketOwnerEntrusted},
               ErrInvalidACL);
}

Error isValidStorageClass(const enums::StorageClassType& v) {
  using namespace enums;
  return oneOf(v, {&StorageClassIA, &StorageClassStandard, &StorageClassArchiveFr}, ErrInvalidStorageClass);
}

Error isValidGrantee(const enums::GranteeType& v) {
  return oneOf(v, {&enums::GranteeUser, &enums::GranteeGroup}, ErrInvalidGrantee);
}

Error isValidCannedType(const enums::CannedType& v) {
  return oneOf(v, {&enums::CannedAllUsers, &enums::CannedAuthenticatedUsers}, ErrInvalidCannedType);
}

Error isValidAzRedundancy(const enums::AzRedundancyType& v) {
  return oneOf(v, {&enums::AzRedundancySingleAz, &enums::AzRedundancyMultiAz}, ErrInvalidAzRedundancy);
}

Error isValidMetadataDirective(const enums::MetadataDirectiveType& v) {
  return oneOf(v, {&enums::MetadataDirectiveCopy, &enums::MetadataDirectiveReplace}, ErrInvalidMetadataDirective);
}

Error isValidPermission(const enums::PermissionType& v) {
  using namespace enums;
  return oneOf(v, {&PermissionRead, &PermissionReadAcp, &PermissionWriteAcp, &PermissionWrite, &PermissionFullControl},
               ErrInvalidPermission);
}

Error isValidSSECAlgorithm(std::string_view algorithm) {
  return algorithm == enums::SSEAES256 || algorithm == enums::SSEKMS ? Error{} : ErrInvalidSSECAlgorithm;
}

}  // namespace nox
