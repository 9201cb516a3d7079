#include "server/config/buckets.h"

#include "server/config/edition.h"
#include "server/config/filepath.h"
#include "server/config/store.h"

namespace convoy::server::config {

ServicePaths& GetServicePaths() {
  static ServicePaths paths;
  return paths;
}

std::string GetUrlBktName(const Config& cfg, Edition edition, std::string_view region) {
  if (edition == Edition::kTool) return "";
  if (!cfg.InnerUrlBkt.empty()) return cfg.InnerUrlBkt;
  return std::string(region) + "-url";
}

std::string GetUrlBktName(std::string_view region) {
  return GetUrlBktName(*CurrentConfig(), BuildEdition(), region);
}

std::string GetInnerBktName(const Config& cfg, Edition edition) {
  if (edition == Edition::kTool) return JoinPath({cfg.WorkDir, ".inner"});
  return cfg.BktName;
}

std::string GetInnerBktName() { return GetInnerBktName(*CurrentConfig(), BuildEdition()); }

std::string GetS3Endpoint(const Config& cfg, std::string_view region, bool internal) {
  for (const auto& r : cfg.RegionMap) {
    if (r.Region != region) continue;
    if (internal || r.PublicDomain.empty()) return r.Domain;
    return r.PublicDomain;
  }
  return "";
}

std::string GetS3Endpoint(std::string_view region, bool internal) {
  return GetS3Endpoint(*CurrentConfig(), region, internal);
}

std::string GetFontPath(const Config& cfg, Edition edition) {
  if (edition == Edition::kTool) return JoinPath({cfg.WorkDir, ".inner", "fonts", "unicode.ttf"});
  return GetServicePaths().FontPath;
}

std::string GetFontPath() { return GetFontPath(*CurrentConfig(), BuildEdition()); }

}  // namespace convoy::server::config
