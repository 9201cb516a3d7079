// Names derived from the configuration: the inner and URL-list buckets, the
// object store's S3-compatible endpoint of a region, and the report font.
// Each comes in two forms: with an explicit configuration and edition (tests,
// callers that already hold a snapshot), and on the published configuration
// of this build's edition.
#pragma once

#include <string>
#include <string_view>

#include "server/config/config.h"

namespace convoy::server::config {

// Fixed locations of the service edition, settable before start-up (tests).
struct ServicePaths {
  std::string FontPath = "/opt/lynx/convoy/fonts/unicode.ttf";
  std::string ReportDir = "/opt/lynx/convoy/report/";
};
ServicePaths& GetServicePaths();

// URL-list bucket of a region: "" in tool mode; `inner_url_bkt` when set;
// else the region followed by "-url".
std::string GetUrlBktName(const Config& cfg, Edition edition, std::string_view region);
std::string GetUrlBktName(std::string_view region);

// The inner store: tool mode the ".inner" directory of the work directory
// (no closing separator), service mode `bkt_name`.
std::string GetInnerBktName(const Config& cfg, Edition edition);
std::string GetInnerBktName();

// The region's S3-compatible endpoint from `region_map` (first entry of that
// region): its `domain` with the internal flag, else its `public_domain`
// (the domain when no public one is set). "" for a region not in the table.
std::string GetS3Endpoint(const Config& cfg, std::string_view region, bool internal);
std::string GetS3Endpoint(std::string_view region, bool internal);

// The font of the summary report.
std::string GetFontPath(const Config& cfg, Edition edition);
std::string GetFontPath();

}  // namespace convoy::server::config
