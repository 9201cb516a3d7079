#include "api/operator.h"

#include <nlohmann/json.hpp>

#include "lib/platform/format.h"
#include "lib/platform/timefmt.h"
#include "server/model/pack.h"

namespace convoy::api {

std::string MaskSecret(const std::string& secret) { return secret.empty() ? std::string() : std::string("******"); }

std::string RetryText::String() const {
  if (!r) return "<nil>";
  return Sprintf("{RetryInitialBackoff:%v RetryCount:%d SkipRetry:%t}", r->RetryInitialBackoff, r->RetryCount,
                 r->SkipRetry);
}

std::string CompletedPartJSON(const CompletedPart& p) {
  nlohmann::ordered_json j;
  j["partID"] = p.PartID;
  j["ETag"] = p.ETag;
  return j.dump();
}

std::string ObjectEntry::String() const { return Sprintf("%v, %v, %v, %v", Key, Mtime, Size, Etag); }

Result<ObjectEntry> NewObjectEntryFromPackObj(const server::model::ObjectEntry& obj) {
  ObjectEntry e;
  e.Key = obj.Key;
  e.ReName = obj.ReName;
  e.Size = obj.Size;
  e.Md5 = obj.Md5;
  if (!obj.Mtime.empty()) {
    CONVOY_ASSIGN_OR_RETURN(e.Mtime, ParseTime(kRFC3339, obj.Mtime));
  }
  return e;
}

}  // namespace convoy::api
