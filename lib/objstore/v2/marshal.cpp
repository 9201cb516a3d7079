#include "lib/objstore/v2/marshal.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cctype>

namespace nox {
namespace {

Error typeError(std::string_view name, std::string_view want, const nlohmann::json& got) {
  return Error::New("json: cannot read " + std::string(got.type_name()) + " into member " + std::string(name) +
                    " of type " + std::string(want));
}

}  // namespace

const nlohmann::json* jsonMember(const nlohmann::json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &*it;
  }
  return nullptr;
}

Error jsonText(const nlohmann::json& obj, std::string_view name, std::string& out) {
  const nlohmann::json* m = jsonMember(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_string()) return typeError(name, "string", *m);
  out = m->get<std::string>();
  return {};
}

Error jsonInt(const nlohmann::json& obj, std::string_view name, int64_t& out) {
  const nlohmann::json* m = jsonMember(obj, name);
  if (!m || m->is_null()) return {};
  if (m->is_number_integer() && !(m->is_number_unsigned() && m->get<uint64_t>() > INT64_MAX)) {
    out = m->get<int64_t>();
    return {};
  }
  return typeError(name, "int64", *m);
}

Error jsonUint(const nlohmann::json& obj, std::string_view name, uint64_t& out) {
  const nlohmann::json* m = jsonMember(obj, name);
  if (!m || m->is_null()) return {};
  if (m->is_number_unsigned()) {
    out = m->get<uint64_t>();  // exact: never through a double
    return {};
  }
  return typeError(name, "uint64", *m);
}

Error jsonBool(const nlohmann::json& obj, std::string_view name, bool& out) {
  const nlohmann::json* m = jsonMember(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_boolean()) return typeError(name, "bool", *m);
  out = m->get<bool>();
  return {};
}

std::string base64MD5(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  unsigned char out[64];
  int len = EVP_EncodeBlock(out, digest, static_cast<int>(n));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len));
}

std::string compactJSON(const nlohmann::json& doc) {
  std::string raw = doc.dump();
  std::string out;
  out.reserve(raw.size());
  // These bytes only occur inside strings in JSON text.
  for (char c : raw) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

Result<nlohmann::json> readJSONBody(const std::string& requestID, ReadCloser& body) {
  RequestInfo info;
  info.RequestID = requestID;
  auto data = convoy::http::ReadAll(body);
  if (!data) return convoy::Unexpected(newNoxServerError("nox: unmarshal response body failed.", info));
  std::string_view text = *data;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty()) return convoy::Unexpected(newNoxServerError("server returns empty result", info));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return convoy::Unexpected(newNoxServerError(e.what(), info));
  }
}

}  // namespace nox
