// Upgrade of a stored source endpoint from the old scanner form (a scanner
// with its own region, bucket and prefix) to the current one (a scanner type
// with a whole scanner endpoint).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/enums.h"
#include "server/config/config.h"
#include "server/model/endpoint.h"
#include "server/model/task.h"

namespace convoy::server::db {

class PersistClient;

// The scanner object of the old form.
struct OldScannerInfo {
  common::ScannerType Type = common::ScannerType::NoneScan;  // type
  std::string Region;                                         // region
  std::string Bucket;                                         // bucket
  std::optional<std::string> Prefix;                          // prefix (may be absent)
  // "{Type:.. Region:.. Bucket:.. Prefix:..}" for log lines.
  std::string String() const;
};

// A source endpoint in the old form.
struct OldObjectEndpoint {
  common::ProtoVersion Type = common::ProtoVersion::Noxv4;
  std::optional<OldScannerInfo> ScannerInfo;
  std::string Prefix, Suffix, StartTime;
  int32_t Overwrite = 0;
  int64_t Vendor = 0;
  std::string Endpoint, Region, BucketName, Ak, Sk, StsToken, RoleXrn, HTTPProxy;
  bool FileBktScan = false;

  // The current form; the bucket names a scanner lacks come from the
  // configuration of the edition.
  model::ObjectEndpoint ToNewValue(const config::Config& cfg, config::Edition edition) const;
  model::ObjectEndpoint ToNewValue() const;
};

// Decodes the old form; fails on text that is not a JSON object of it.
Result<OldObjectEndpoint> DecodeOldEndpoint(std::string_view text);

// Converts the task's source when it is in the old form, and stores it in
// the record and in the row (with update_time). Nothing changes for a source
// without a scanner or one already current.
Error UpgradeEndpointScannerInfo(PersistClient* store, model::MigrateTask* task, const config::Config& cfg,
                                 config::Edition edition);
Error UpgradeEndpointScannerInfo(PersistClient* store, model::MigrateTask* task);

}  // namespace convoy::server::db
