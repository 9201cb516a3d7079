#include "server/model/private_link.h"

#include "lib/platform/timefmt.h"
#include "server/model/json_fields.h"

namespace convoy::server::model {

std::optional<std::string_view> CellText(const DbCell& cell) {
  if (auto* s = std::get_if<std::string>(&cell)) return std::string_view(*s);
  if (auto* b = std::get_if<std::vector<uint8_t>>(&cell)) {
    return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
  }
  return std::nullopt;
}

std::string PrivateLinkMeta::Value() const {
  nlohmann::ordered_json j;
  j["VpcID"] = VpcID;
  j["SubnetID"] = SubnetID;
  j["SecurityGroupIDs"] = SecurityGroupIDs.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(SecurityGroupIDs);
  j["IdcIP"] = IdcIP;
  j["IdcPort"] = IdcPort;
  if (ENIRole) j["ENIRole"] = *ENIRole;
  return j.dump();
}

Error PrivateLinkMeta::Scan(const DbCell& cell) {
  auto text = CellText(cell);
  if (!text) return Error::New("db parse PrivateLinkMeta error");
  CONVOY_ASSIGN_OR_RETURN(nlohmann::json j, ParseJson(*text));
  if (j.is_null()) return {};
  if (!j.is_object()) return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into PrivateLinkMeta");
  JsonFields f(j, "PrivateLinkMeta");
  f.Get("VpcID", VpcID).Get("SubnetID", SubnetID).Get("SecurityGroupIDs", SecurityGroupIDs).Get("IdcIP", IdcIP).Get("IdcPort", IdcPort);
  f.With("ENIRole", ENIRole, [](const nlohmann::json& v, std::optional<std::string>& dst) -> Error {
    if (!v.is_string()) return Error::New("json: cannot unmarshal " + std::string(v.type_name()) + " into field PrivateLinkMeta.ENIRole");
    dst = v.get<std::string>();
    return {};
  });
  return f.Err();
}

std::string TaskHolders::Value() const {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& h : Items) {
    nlohmann::ordered_json j;
    j["task_name"] = h.TaskName;
    j["account_id"] = h.AccountID;
    j["mtime"] = FormatTime(h.MTime, kRFC3339Nano, TimeZone::Local());
    arr.push_back(std::move(j));
  }
  return arr.dump();
}

Error TaskHolders::Scan(const DbCell& cell) {
  auto text = CellText(cell);
  if (!text) return Error::New("db parse TaskHolder error");
  CONVOY_ASSIGN_OR_RETURN(nlohmann::json j, ParseJson(*text));
  if (j.is_null()) return {};
  if (!j.is_array()) return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into []*TaskHolder");
  for (const auto& item : j) {
    if (item.is_null()) continue;
    if (!item.is_object()) return Error::New("json: cannot unmarshal " + std::string(item.type_name()) + " into TaskHolder");
    TaskHolder h;
    JsonFields f(item, "TaskHolder");
    f.Get("task_name", h.TaskName).Get("account_id", h.AccountID);
    f.With("mtime", h.MTime, [](const nlohmann::json& v, TimePoint& dst) -> Error {
      if (!v.is_string()) return Error::New("json: cannot unmarshal " + std::string(v.type_name()) + " into time");
      auto t = ParseTime(kRFC3339Nano, v.get<std::string>());
      if (!t) return t.error();
      dst = *t;
      return {};
    });
    if (f.Err()) return f.Err();
    Items.push_back(std::move(h));
  }
  return {};
}

TaskHolders NewTaskHolders(const std::vector<std::optional<TaskHolder>>& holders) {
  TaskHolders out;
  for (const auto& h : holders) {
    if (h) out.Items.push_back(*h);
  }
  return out;
}

std::string SecurityGroups::Value() const { return nlohmann::json(Items).dump(); }

Error SecurityGroups::Scan(const DbCell& cell) {
  auto text = CellText(cell);
  if (!text) return Error::New("db parse SecurityGroups error");
  CONVOY_ASSIGN_OR_RETURN(nlohmann::json j, ParseJson(*text));
  if (j.is_null()) return {};
  if (!j.is_array()) return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into []string");
  std::vector<std::string> ids;
  for (const auto& item : j) {
    if (item.is_null()) continue;
    if (!item.is_string()) return Error::New("json: cannot unmarshal " + std::string(item.type_name()) + " into string");
    auto s = item.get<std::string>();
    if (!s.empty()) ids.push_back(std::move(s));
  }
  Items = std::move(ids);
  return {};
}

SecurityGroups NewSecurityGroups(const std::vector<std::string>& ids) {
  SecurityGroups out;
  for (const auto& id : ids) {
    if (!id.empty()) out.Items.push_back(id);
  }
  return out;
}

std::string ShuttleServer::String() const {
  return "{ServerId:" + ServerId + " InstanceId:" + InstanceId + " VpcId:" + VpcId + " IdcIP:" + IdcIP +
         " IdcPort:" + std::to_string(IdcPort) + " VIP:" + VIP + " VPort:" + std::to_string(VPort) + "}";
}

}  // namespace convoy::server::model
