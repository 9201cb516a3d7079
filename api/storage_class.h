// Storage-class names and restore states as the operators speak them: the
// store's class names, their translation to and from S3 names, and the three
// restore states of an archived object.
//
//   api::ParseS3StorageClass("GLACIER");            // "ARCHIVE"
//   api::TransS3StorageClass("IA");                 // "STANDARD_IA"
//   api::ParseS3RestoreState("ongoing-request=\"true\"");  // "Doing"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace convoy::api {

inline constexpr std::string_view kStorageClassStandard = "STANDARD";
inline constexpr std::string_view kStorageClassIA = "IA";
inline constexpr std::string_view kStorageClassArchiveFR = "ARCHIVE_FR";
inline constexpr std::string_view kStorageClassArchive = "ARCHIVE";
inline constexpr std::string_view kStorageClassColdArchive = "COLD_ARCHIVE";
inline constexpr std::string_view kStorageClassDeepColdArchive = "DEEP_COLD_ARCHIVE";
inline constexpr std::string_view kStorageClassIntelligentTiering = "INTELLIGENT_TIERING";
inline constexpr std::string_view kStorageClassUnknown = "UNKNOWN";

inline constexpr std::string_view kRestoreStateInit = "Init";
inline constexpr std::string_view kRestoreStateDoing = "Doing";
inline constexpr std::string_view kRestoreStateDone = "Done";

// S3 class to the store's class; unrecognised names (and "") give "UNKNOWN".
std::string ParseS3StorageClass(std::string_view s3Class);
// The store's class to the S3 class to write; anything unmapped gives "STANDARD".
std::string TransS3StorageClass(std::string_view storeClass);
// The store's own names unchanged, "" as "STANDARD", anything else "UNKNOWN".
std::string ParseNoxV4StorageClass(std::string_view storeClass);

// "Doing" while a restore runs, "Done" once it has, "Init" otherwise (and
// for an absent header).
std::string ParseS3RestoreState(const std::optional<std::string>& header);
std::string ParseNoxV4RestoreState(const std::string& header);

// The target class of a copy from the task's directive (compared exactly):
// "Ia", "Archive", "ArchiveFr", "ColdArchive", "DeepColdArchive" and
// "IntelligentTiering" name a class, "InheritSource" keeps the source's
// ("STANDARD" when it has none), anything else gives "STANDARD".
std::string CalcStorageClass(std::string_view srcStorageClass, std::string_view directive);

}  // namespace convoy::api
