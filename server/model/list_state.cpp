#include "server/model/list_state.h"

#include "server/model/json_fields.h"

namespace convoy::server::model {
namespace {

void putCommon(nlohmann::ordered_json& j, const ObjectListState& s) {
  j["completed"] = s.ListCompleted;
  j["index"] = s.ListIndex;
  j["list_counts"] = s.ListObjectsCount;
  j["list_size"] = s.ListObjectsSize;
  j["marker"] = s.ListMarker;
  j["next_prefix"] = s.NextPrefix;
}

Error getCommon(const nlohmann::json& j, ObjectListState& s, std::string_view type, int64_t* unfiltered) {
  if (!j.is_object()) return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into " + std::string(type));
  JsonFields f(j, type);
  f.Get("completed", s.ListCompleted)
      .Get("index", s.ListIndex)
      .Get("list_counts", s.ListObjectsCount)
      .Get("list_size", s.ListObjectsSize)
      .Get("marker", s.ListMarker)
      .Get("next_prefix", s.NextPrefix);
  if (unfiltered) f.Get("index_unfiltered", *unfiltered);
  return f.Err();
}

}  // namespace

nlohmann::ordered_json ListStateToJson(const ObjectListState& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  putCommon(j, s);
  return j;
}

nlohmann::ordered_json FilterStateToJson(const ObjectListFilterState& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  putCommon(j, s);
  j["index_unfiltered"] = s.ListIndexUnfiltered;
  return j;
}

Error ListStateFromJson(const nlohmann::json& j, ObjectListState& s) {
  return getCommon(j, s, "ObjectListState", nullptr);
}

Error FilterStateFromJson(const nlohmann::json& j, ObjectListFilterState& s) {
  return getCommon(j, s, "ObjectListFilterState", &s.ListIndexUnfiltered);
}

}  // namespace convoy::server::model
