// The text types of the Nox client: a value is its text, compared byte for
// byte, letter case significant.
//
//   nox::enums::StorageClassType sc = nox::enums::StorageClassIA;   // "IA"
//   req.WithHeader("X-Nox-Storage-Class", sc.String());
#pragma once

#include <string>
#include <string_view>

namespace nox::enums {

template <typename Tag>
class TextType {
 public:
  TextType() = default;
  TextType(std::string v) : v_(std::move(v)) {}  // NOLINT: texts convert freely
  TextType(const char* v) : v_(v) {}             // NOLINT
  const std::string& String() const { return v_; }
  bool empty() const { return v_.empty(); }
  friend bool operator==(const TextType& a, const TextType& b) { return a.v_ == b.v_; }

 private:
  std::string v_;
};

using ACLType = TextType<struct ACLTag>;
using StorageClassType = TextType<struct StorageClassTag>;
using GranteeType = TextType<struct GranteeTag>;
using CannedType = TextType<struct CannedTag>;
using AzRedundancyType = TextType<struct AzRedundancyTag>;
using MetadataDirectiveType = TextType<struct MetadataDirectiveTag>;
using PermissionType = TextType<struct PermissionTag>;

inline const ACLType ACLPrivate{"private"};
inline const ACLType ACLPublicRead{"public-read"};
inline const ACLType ACLPublicReadWrite{"public-read-write"};
inline const ACLType ACLAuthRead{"authenticated-read"};
inline const ACLType ACLBucketOwnerRead{"bucket-owner-read"};
inline const ACLType ACLBucketOwnerFullControl{"bucket-owner-full-control"};
inline const ACLType ACLLogDeliveryWrite{"log-delivery-write"};
inline const ACLType ACLBucketOwnerEntrusted{"bucket-owner-entrusted"};

inline const StorageClassType StorageClassIA{"IA"};
inline const StorageClassType StorageClassStandard{"STANDARD"};
inline const StorageClassType StorageClassArchiveFr{"ARCHIVE_FR"};

inline const GranteeType GranteeUser{"CanonicalUser"};
inline const GranteeType GranteeGroup{"Group"};

inline const CannedType CannedAllUsers{"AllUsers"};
inline const CannedType CannedAuthenticatedUsers{"AuthenticatedUsers"};

inline const AzRedundancyType AzRedundancySingleAz{"single-az"};
inline const AzRedundancyType AzRedundancyMultiAz{"multi-az"};

inline const MetadataDirectiveType MetadataDirectiveCopy{"COPY"};
inline const MetadataDirectiveType MetadataDirectiveReplace{"REPLACE"};

inline const PermissionType PermissionRead{"READ"};
inline const PermissionType PermissionReadAcp{"READ_ACP"};
inline const PermissionType PermissionWriteAcp{"WRITE_ACP"};
inline const PermissionType PermissionWrite{"WRITE"};
inline const PermissionType PermissionFullControl{"FULL_CONTROL"};

// The server-side encryption algorithms of customer keys.
inline constexpr std::string_view SSEAES256 = "AES256";
inline constexpr std::string_view SSEKMS = "kms";

}  // namespace nox::enums
