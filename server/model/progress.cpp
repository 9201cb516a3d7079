#include "server/model/progress.h"

#include "server/model/json_fields.h"

namespace convoy::server::model {

std::string MarshalProgressSpeed(const ProgressSpeed& s) {
  nlohmann::ordered_json j;
  j["ObjCountIncSpeed"] = s.ObjCountIncSpeed;
  j["BytesIncSpeed"] = s.BytesIncSpeed;
  return j.dump();
}

Result<ProgressSpeed> UnmarshalProgressSpeed(std::string_view text) {
  ProgressSpeed s;
  if (text.empty()) return s;
  CONVOY_ASSIGN_OR_RETURN(nlohmann::json j, ParseJson(text));
  if (j.is_null()) return s;
  if (!j.is_object()) return Unexpected(Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into ProgressSpeed"));
  JsonFields f(j, "ProgressSpeed");
  f.Get("ObjCountIncSpeed", s.ObjCountIncSpeed).Get("BytesIncSpeed", s.BytesIncSpeed);
  if (f.Err()) return Unexpected(f.Err());
  return s;
}

}  // namespace convoy::server::model
