#include "api/storage_class.h"

#include <array>
#include <utility>

namespace convoy::api {

std::string ParseS3StorageClass(std::string_view s3Class) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kMap{{
      {"STANDARD", kStorageClassStandard},
      {"REDUCED_REDUNDANCY", kStorageClassStandard},
      {"STANDARD_IA", kStorageClassIA},
      {"ONEZONE_IA", kStorageClassIA},
      {"GLACIER_IR", kStorageClassArchiveFR},
      {"GLACIER", kStorageClassArchive},
      {"DEEP_ARCHIVE", kStorageClassColdArchive},
      {"INTELLIGENT_TIERING", kStorageClassIntelligentTiering},
  }};
  for (const auto& [from, to] : kMap) {
    if (from == s3Class) return std::string(to);
  }
  return std::string(kStorageClassUnknown);
}

std::string TransS3StorageClass(std::string_view storeClass) {
  if (storeClass == kStorageClassIA) return "STANDARD_IA";
  if (storeClass == kStorageClassArchiveFR) return "GLACIER_IR";
  if (storeClass == kStorageClassColdArchive) return "GLACIER";
  if (storeClass == kStorageClassIntelligentTiering) return "INTELLIGENT_TIERING";
  return "STANDARD";
}

std::string ParseNoxV4StorageClass(std::string_view storeClass) {
  if (storeClass.empty()) return std::string(kStorageClassStandard);
  for (std::string_view known : {kStorageClassStandard, kStorageClassIA, kStorageClassArchiveFR, kStorageClassArchive,
                                 kStorageClassColdArchive, kStorageClassDeepColdArchive,
                                 kStorageClassIntelligentTiering}) {
    if (known == storeClass) return std::string(known);
  }
  return std::string(kStorageClassUnknown);
}

std::string ParseS3RestoreState(const std::optional<std::string>& header) {
  if (!header) return std::string(kRestoreStateInit);
  if (header->find("ongoing-request=\"true\"") != std::string::npos) return std::string(kRestoreStateDoing);
  if (header->find("ongoing-request=\"false\"") != std::string::npos) return std::string(kRestoreStateDone);
  return std::string(kRestoreStateInit);
}

std::string ParseNoxV4RestoreState(const std::string& header) { return ParseS3RestoreState(header); }

std::string CalcStorageClass(std::string_view srcStorageClass, std::string_view directive) {
  if (directive == "Ia") return std::string(kStorageClassIA);
  if (directive == "Archive") return std::string(kStorageClassArchive);
  if (directive == "ArchiveFr") return std::string(kStorageClassArchiveFR);
  if (directive == "ColdArchive") return std::string(kStorageClassColdArchive);
  if (directive == "DeepColdArchive") return std::string(kStorageClassDeepColdArchive);
  if (directive == "IntelligentTiering") return std::string(kStorageClassIntelligentTiering);
  if (directive == "InheritSource") {
    return srcStorageClass.empty() ? std::string(kStorageClassStandard) : std::string(srcStorageClass);
  }
  return std::string(kStorageClassStandard);
}

}  // namespace convoy::api
