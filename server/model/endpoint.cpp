#include "server/model/endpoint.h"

#include "server/config/buckets.h"
#include "server/config/store.h"
#include "server/model/json_fields.h"

namespace convoy::server::model {

namespace {

std::string maskSecret(const std::string& s) { return s.empty() ? "" : "******"; }

std::string joinList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += v[i];
  }
  return out + "]";
}

}  // namespace

std::string DumpJson(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool operator==(const ScannerInfo& a, const ScannerInfo& b) { return a.Type == b.Type && a.Endpoint == b.Endpoint; }

bool operator==(const ObjectEndpoint& a, const ObjectEndpoint& b) {
  bool scannersEqual = (!a.ScannerInfo && !b.ScannerInfo) ||
                       (a.ScannerInfo && b.ScannerInfo && *a.ScannerInfo == *b.ScannerInfo);
  return scannersEqual && a.Type == b.Type && a.Prefix == b.Prefix && a.Suffix == b.Suffix &&
         a.KeyListFile == b.KeyListFile && a.PrefixListFile == b.PrefixListFile &&
         a.BucketInventoryManifest == b.BucketInventoryManifest && a.StartTime == b.StartTime &&
         a.Policy == b.Policy && a.Vendor == b.Vendor && a.Endpoint == b.Endpoint && a.Region == b.Region &&
         a.BucketName == b.BucketName && a.Ak == b.Ak && a.Sk == b.Sk && a.StsToken == b.StsToken &&
         a.RoleXrn == b.RoleXrn && a.HTTPProxy == b.HTTPProxy && a.FileBktScan == b.FileBktScan &&
         a.IsEncodingTypeURL == b.IsEncodingTypeURL && a.IsRequestPayer == b.IsRequestPayer &&
         a.PrefixList == b.PrefixList;
}

std::string ObjectEndpoint::String() const {
  std::string scanner = "<nil>";
  if (ScannerInfo) {
    scanner = "{Type:" + std::to_string(static_cast<int64_t>(ScannerInfo->Type)) +
              " Endpoint:" + ScannerInfo->Endpoint.String() + "}";
  }
  return "{Type:" + std::to_string(static_cast<int32_t>(Type)) + " ScannerInfo:" + scanner + " Prefix:" + Prefix +
         " Suffix:" + Suffix + " KeyListFile:" + KeyListFile + " PrefixListFile:" + PrefixListFile +
         " BucketInventoryManifest:" + BucketInventoryManifest + " StartTime:" + StartTime +
         " Policy:" + std::to_string(static_cast<int32_t>(Policy)) + " Vendor:" + std::to_string(Vendor) +
         " Endpoint:" + Endpoint + " Region:" + Region + " BucketName:" + BucketName + " Ak:" + Ak +
         " Sk:" + maskSecret(Sk) + " StsToken:" + maskSecret(StsToken) + " RoleXrn:" + RoleXrn +
         " HTTPProxy:" + HTTPProxy + " FileBktScan:" + (FileBktScan ? "true" : "false") +
         " IsEncodingTypeURL:" + (IsEncodingTypeURL ? "true" : "false") +
         " IsRequestPayer:" + (IsRequestPayer ? "true" : "false") + " PrefixList:" + joinList(PrefixList) + "}";
}

nlohmann::ordered_json EndpointToJson(const ObjectEndpoint& ep) {
  nlohmann::ordered_json j;
  j["type"] = static_cast<int32_t>(ep.Type);
  if (ep.ScannerInfo) j["scanner_info"] = ScannerInfoToJson(*ep.ScannerInfo);
  j["prefix"] = ep.Prefix;
  j["suffix"] = ep.Suffix;
  if (!ep.KeyListFile.empty()) j["key_list_file"] = ep.KeyListFile;
  if (!ep.PrefixListFile.empty()) j["prefix_list_file"] = ep.PrefixListFile;
  j["bucket_inventory_manifest"] = ep.BucketInventoryManifest;
  j["start_time"] = ep.StartTime;
  j["overwrite"] = static_cast<int32_t>(ep.Policy);
  j["vendor"] = ep.Vendor;
  j["endpoint"] = ep.Endpoint;
  j["region"] = ep.Region;
  j["bucket_name"] = ep.BucketName;
  j["ak"] = ep.Ak;
  if (!ep.Sk.empty()) j["sk"] = ep.Sk;
  if (!ep.StsToken.empty()) j["sts_token"] = ep.StsToken;
  j["role_xrn"] = ep.RoleXrn;
  if (!ep.HTTPProxy.empty()) j["http_proxy"] = ep.HTTPProxy;
  j["file_bkt_scan"] = ep.FileBktScan;
  j["is_encoding_type_url"] = ep.IsEncodingTypeURL;
  j["is_request_payer"] = ep.IsRequestPayer;
  // An unset list is written as null, as the records have always been stored.
  j["prefix_list"] = ep.PrefixList.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(ep.PrefixList);
  return j;
}

nlohmann::ordered_json ScannerInfoToJson(const ScannerInfo& si) {
  nlohmann::ordered_json j;
  j["type"] = static_cast<int64_t>(si.Type);
  j["scanner_endpoint"] = EndpointToJson(si.Endpoint);
  return j;
}

Error ScannerInfoFromJson(const nlohmann::json& j, ScannerInfo& si) {
  if (!j.is_object()) return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into ScannerInfo");
  JsonFields f(j, "ScannerInfo");
  f.Get("type", si.Type);
  f.With("scanner_endpoint", si.Endpoint, [](const nlohmann::json& v, ObjectEndpoint& ep) {
    return EndpointFromJson(v, ep);
  });
  return f.Err();
}

Error EndpointFromJson(const nlohmann::json& j, ObjectEndpoint& ep) {
  if (!j.is_object()) {
    return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into ObjectEndpoint");
  }
  JsonFields f(j, "ObjectEndpoint");
  f.Get("type", ep.Type);
  f.With("scanner_info", ep.ScannerInfo, [](const nlohmann::json& v, std::shared_ptr<ScannerInfo>& si) {
    auto fresh = std::make_shared<ScannerInfo>();
    Error err = ScannerInfoFromJson(v, *fresh);
    si = std::move(fresh);
    return err;
  });
  f.Get("prefix", ep.Prefix)
      .Get("suffix", ep.Suffix)
      .Get("key_list_file", ep.KeyListFile)
      .Get("prefix_list_file", ep.PrefixListFile)
      .Get("bucket_inventory_manifest", ep.BucketInventoryManifest)
      .Get("start_time", ep.StartTime)
      .Get("overwrite", ep.Policy)
      .Get("vendor", ep.Vendor)
      .Get("endpoint", ep.Endpoint)
      .Get("region", ep.Region)
      .Get("bucket_name", ep.BucketName)
      .Get("ak", ep.Ak)
      .Get("sk", ep.Sk)
      .Get("sts_token", ep.StsToken)
      .Get("role_xrn", ep.RoleXrn)
      .Get("http_proxy", ep.HTTPProxy)
      .Get("file_bkt_scan", ep.FileBktScan)
      .Get("is_encoding_type_url", ep.IsEncodingTypeURL)
      .Get("is_request_payer", ep.IsRequestPayer)
      .Get("prefix_list", ep.PrefixList);
  return f.Err();
}

std::string MarshalEndpoint(const ObjectEndpoint& ep) { return DumpJson(EndpointToJson(ep)); }

Error UnmarshalEndpoint(std::string_view text, ObjectEndpoint& ep) {
  ep = ObjectEndpoint{};
  auto j = ParseJson(text);
  if (!j) return j.error();
  if (j->is_null()) return {};  // "null" leaves the fresh endpoint
  return EndpointFromJson(*j, ep);
}

std::shared_ptr<ScannerInfo> NewDefaultURLScannerInfo(std::string_view name, std::string_view region) {
  auto si = std::make_shared<ScannerInfo>();
  si->Type = common::ScannerType::TableScan;
  si->Endpoint.BucketName = config::GetUrlBktName(region);
  si->Endpoint.Region = std::string(region);
  si->Endpoint.Vendor = kStorageVendorURLAtInnerBkt;
  si->Endpoint.Prefix = std::string(name);
  si->Endpoint.Suffix = std::string(name);
  return si;
}

std::shared_ptr<ScannerInfo> NewFailureTryScannerInfo(std::string_view folder) {
  auto si = std::make_shared<ScannerInfo>();
  si->Type = common::ScannerType::ArrayScan;
  si->Endpoint.BucketName = config::GetInnerBktName();
  si->Endpoint.Region = config::CurrentConfig()->Region;
  si->Endpoint.Prefix = std::string(folder);
  si->Endpoint.Vendor = kStorageVendorURLAtInnerBkt;
  return si;
}

}  // namespace convoy::server::model
