#include "common/parcel.h"

#include <cctype>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "common/foundation_log.h"
#include "lib/platform/format.h"

namespace convoy::common {

bool IsPhoneFormatValid(std::string_view phone) {
  size_t i = 0;
  while (i < phone.size() && phone[i] == '+') ++i;
  size_t digits = phone.size() - i;
  if (digits < 11 || digits > 14) return false;
  for (; i < phone.size(); ++i) {
    if (phone[i] < '0' || phone[i] > '9') return false;
  }
  return true;
}

std::string GnrReportObjKey(int64_t accountId, std::string_view orderId, std::string_view reportPathPrefix) {
  if (!reportPathPrefix.empty()) return std::string(reportPathPrefix) + "_migration_report.pdf";
  return Sprintf("Parcel_%d/%s_migration_report.pdf", accountId, orderId);
}

namespace {

// Field lookup as the stored lists were written: the exact key first, then a
// key that differs only in letter case.
const nlohmann::json* findField(const nlohmann::json& obj, std::string_view key) {
  if (auto it = obj.find(std::string(key)); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (same) return &*it;
  }
  return nullptr;
}

void readString(const nlohmann::json& obj, std::string_view key, std::string& out) {
  const nlohmann::json* v = findField(obj, key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) {
    throw nlohmann::json::type_error::create(302, "field \"" + std::string(key) + "\" must be a string", v);
  }
  out = v->get<std::string>();
}

}  // namespace

void to_json(nlohmann::json& j, const SinValue& v) { j = nlohmann::json{{"sin", v.Sin}}; }

void from_json(const nlohmann::json& j, SinValue& v) {
  if (j.is_null()) return;
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "serial entry must be an object", &j);
  readString(j, "sin", v.Sin);
}

void to_json(nlohmann::json& j, const SinVariable& v) {
  j = nlohmann::json{{"name", v.Name}, {"label", v.Label}, {"value", v.Value}};
}

void from_json(const nlohmann::json& j, SinVariable& v) {
  if (j.is_null()) return;
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "variable must be an object", &j);
  readString(j, "name", v.Name);
  readString(j, "label", v.Label);
  if (const nlohmann::json* value = findField(j, "value"); value != nullptr && !value->is_null()) {
    v.Value = value->get<std::vector<SinValue>>();
  }
}

std::vector<std::string> GnrSNListFromSNBak(std::string_view text) {
  std::vector<std::string> serials;
  try {
    nlohmann::json doc = nlohmann::json::parse(text);
    if (doc.is_null()) return serials;
    if (!doc.is_array()) throw nlohmann::json::type_error::create(302, "serial list must be an array", &doc);
    auto values = doc.get<std::vector<SinValue>>();
    serials.reserve(values.size());
    for (auto& v : values) serials.push_back(std::move(v.Sin));
  } catch (const nlohmann::json::exception& e) {
    foundationLog(FoundationLogLevel::Error, "unmarshal failed, err = %s", std::string(e.what()));
    return {};
  }
  return serials;
}

std::mutex& GetParcelMutex(int64_t accountId) {
  static std::mutex registryMu;
  static std::map<int64_t, std::unique_ptr<std::mutex>> registry;
  std::lock_guard lock(registryMu);
  auto& slot = registry[accountId];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace convoy::common
