#include "server/db/endpoint_upgrade.h"

#include <nlohmann/json.hpp>

#include "lib/logging/log.h"
#include "lib/platform/format.h"
#include "server/config/buckets.h"
#include "server/config/edition.h"
#include "server/config/store.h"
#include "server/db/orm_client.h"

namespace convoy::server::db {

std::string OldScannerInfo::String() const {
  return Sprintf("{Type:%d Region:%s Bucket:%s Prefix:%s}", static_cast<int64_t>(Type), Region, Bucket,
                 Prefix ? *Prefix : std::string("<nil>"));
}

Result<OldObjectEndpoint> DecodeOldEndpoint(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Unexpected(Error::New("invalid character in the stored endpoint: not JSON"));
  if (!j.is_object()) return Unexpected(Error::New("the stored endpoint is not a JSON object"));
  OldObjectEndpoint o;
  try {
    auto str = [&](const nlohmann::json& from, const char* key, std::string& out) {
      if (auto it = from.find(key); it != from.end() && !it->is_null()) out = it->get<std::string>();
    };
    if (auto it = j.find("type"); it != j.end() && !it->is_null()) o.Type = static_cast<common::ProtoVersion>(it->get<int32_t>());
    if (auto it = j.find("scanner_info"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) return Unexpected(Error::New("scanner_info of the stored endpoint is not an object"));
      OldScannerInfo s;
      if (auto t = it->find("type"); t != it->end() && !t->is_null())
        s.Type = static_cast<common::ScannerType>(t->get<int64_t>());
      str(*it, "region", s.Region);
      str(*it, "bucket", s.Bucket);
      if (auto p = it->find("prefix"); p != it->end() && !p->is_null()) s.Prefix = p->get<std::string>();
      o.ScannerInfo = std::move(s);
    }
    str(j, "prefix", o.Prefix);
    str(j, "suffix", o.Suffix);
    str(j, "start_time", o.StartTime);
    if (auto it = j.find("overwrite"); it != j.end() && !it->is_null()) o.Overwrite = it->get<int32_t>();
    if (auto it = j.find("vendor"); it != j.end() && !it->is_null()) o.Vendor = it->get<int64_t>();
    str(j, "endpoint", o.Endpoint);
    str(j, "region", o.Region);
    str(j, "bucket_name", o.BucketName);
    str(j, "ak", o.Ak);
    str(j, "sk", o.Sk);
    str(j, "sts_token", o.StsToken);
    str(j, "role_xrn", o.RoleXrn);
    str(j, "http_proxy", o.HTTPProxy);
    if (auto it = j.find("file_bkt_scan"); it != j.end() && !it->is_null()) o.FileBktScan = it->get<bool>();
  } catch (const nlohmann::json::exception& e) {
    return Unexpected(Errorf("decode the stored endpoint: %s", e.what()));
  }
  return o;
}

model::ObjectEndpoint OldObjectEndpoint::ToNewValue(const config::Config& cfg, config::Edition edition) const {
  model::ObjectEndpoint n;
  n.Type = Type;
  n.Prefix = Prefix;
  n.Suffix = Suffix;
  n.StartTime = StartTime;
  n.Policy = static_cast<model::Policy>(Overwrite);
  n.Vendor = Vendor;
  n.Endpoint = Endpoint;
  n.Region = Region;
  n.BucketName = BucketName;
  n.Ak = Ak;
  n.Sk = Sk;
  n.StsToken = StsToken;
  n.RoleXrn = RoleXrn;
  n.HTTPProxy = HTTPProxy;
  n.FileBktScan = FileBktScan;
  if (!ScannerInfo) return n;
  const OldScannerInfo& old = *ScannerInfo;
  model::ObjectEndpoint se;
  se.Vendor = model::kStorageVendorURLAtInnerBkt;
  switch (old.Type) {
    case common::ScannerType::TableScan:
      se.Region = old.Region;
      se.BucketName = BucketName;
      if (old.Prefix) se.Prefix = se.Suffix = *old.Prefix;
      if (se.BucketName.empty()) se.BucketName = config::GetUrlBktName(cfg, edition, se.Region);
      break;
    case common::ScannerType::ArrayScan:
      se.Region = old.Region;
      se.BucketName = old.Bucket;
      if (old.Prefix) se.Prefix = *old.Prefix;
      if (se.BucketName.empty()) se.BucketName = config::GetInnerBktName(cfg, edition);
      break;
    default:
      return n;
  }
  auto si = std::make_shared<model::ScannerInfo>();
  si->Type = old.Type;
  si->Endpoint = std::move(se);
  n.ScannerInfo = std::move(si);
  return n;
}

model::ObjectEndpoint OldObjectEndpoint::ToNewValue() const {
  return ToNewValue(*config::CurrentConfig(), config::BuildEdition());
}

Error UpgradeEndpointScannerInfo(PersistClient* store, model::MigrateTask* task, const config::Config& cfg,
                                 config::Edition edition) {
  CONVOY_ASSIGN_OR_RETURN(OldObjectEndpoint old, DecodeOldEndpoint(task->Source));
  if (!old.ScannerInfo) return {};
  model::ObjectEndpoint cur;
  CONVOY_TRY(model::UnmarshalEndpoint(task->Source, cur));
  if (cur.ScannerInfo && (cur.ScannerInfo->Endpoint.Vendor > 0 || !cur.ScannerInfo->Endpoint.BucketName.empty()))
    return {};
  model::ObjectEndpoint upgraded = old.ToNewValue(cfg, edition);
  task->Source = model::MarshalEndpoint(upgraded);
  CONVOY_TRY(store->ModifyMigrateTask(task->AccountID, task->ID, "source", task->Source));
  std::string after = "<nil>";
  if (upgraded.ScannerInfo)
    after = Sprintf("{Type:%d Endpoint:%s}", static_cast<int64_t>(upgraded.ScannerInfo->Type),
                    upgraded.ScannerInfo->Endpoint.String());
  logging::Info("[UpgradeEndpointScannerInfo]%s->%s", old.ScannerInfo->String(), after);
  return {};
}

Error UpgradeEndpointScannerInfo(PersistClient* store, model::MigrateTask* task) {
  return UpgradeEndpointScannerInfo(store, task, *config::CurrentConfig(), config::BuildEdition());
}

}  // namespace convoy::server::db
