#include "lib/objstore/v1/json_read.h"

#include <cmath>
#include <sstream>

namespace objstore::v1::jsonread {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

convoy::Result<json> ParseFirst(std::string_view body) {
  std::istringstream in{std::string(body)};
  json j;
  try {
    in >> j;
  } catch (const json::exception& e) {
    if (body.empty()) return convoy::Unexpected(convoy::Error::New("EOF"));
    return convoy::Unexpected(convoy::Error::New(e.what()));
  }
  return j;
}

const json* Find(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (equalFold(i.key(), key)) return &*i;
  }
  return nullptr;
}

bool Str(const json& obj, std::string_view key, std::string& out) {
  const json* v = Find(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool Int(const json& obj, std::string_view key, int64_t& out) {
  const json* v = Find(obj, key);
  if (!v || v->is_null()) return true;
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return true;
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (std::trunc(d) != d) return false;
    out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

bool Bool(const json& obj, std::string_view key, bool& out) {
  const json* v = Find(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool Float(const json& obj, std::string_view key, double& out) {
  const json* v = Find(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_number()) return false;
  out = v->get<double>();
  return true;
}

}  // namespace objstore::v1::jsonread
