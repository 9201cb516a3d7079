#include "server/model/bandwidth.h"

#include "server/model/json_fields.h"

namespace convoy::server::model {

std::string MarshalRangeBandwidths(const std::vector<RangeBandwidth>& v) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& b : v) {
    nlohmann::ordered_json j;
    j["start"] = b.Start;
    j["end"] = b.End;
    j["bandwidth"] = b.Bandwidth;
    arr.push_back(std::move(j));
  }
  return arr.dump();
}

Result<std::vector<RangeBandwidth>> UnmarshalRangeBandwidths(std::string_view text) {
  CONVOY_ASSIGN_OR_RETURN(nlohmann::json j, ParseJson(text));
  std::vector<RangeBandwidth> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return Unexpected(Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into []RangeBandwidth"));
  for (const auto& item : j) {
    RangeBandwidth b;
    if (!item.is_null()) {
      if (!item.is_object()) return Unexpected(Error::New("json: cannot unmarshal " + std::string(item.type_name()) + " into RangeBandwidth"));
      JsonFields f(item, "RangeBandwidth");
      f.Get("start", b.Start).Get("end", b.End).Get("bandwidth", b.Bandwidth);
      if (f.Err()) return Unexpected(f.Err());
    }
    out.push_back(b);
  }
  return out;
}

}  // namespace convoy::server::model
