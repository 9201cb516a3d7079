#include "lib/objstore/v1/obj_option.h"

namespace objstore::v1 {
namespace {

convoy::Result<OptionMap> runOptions(const ObjOptions& opts) {
  OptionMap m;
  for (const auto& o : opts) {
    if (!o) continue;
    if (convoy::Error e = o(m); e) return convoy::Unexpected(e);
  }
  return m;
}

}  // namespace

ObjOption WithHeader(std::string name, std::string value) {
  return [name = std::move(name), value = std::move(value)](OptionMap& m) {
    m[name] = OptionValue{value, std::string(kOptionHTTPHeader)};
    return convoy::Error{};
  };
}

ObjOption WithParam(std::string name, std::string value) {
  return [name = std::move(name), value = std::move(value)](OptionMap& m) {
    m[name] = OptionValue{value, std::string(kOptionHTTPParameter)};
    return convoy::Error{};
  };
}

ObjOption WithResponseHeader(convoy::http::Header* sink) {
  return [sink](OptionMap& m) {
    m[std::string(kResponseHeaderOption)] = OptionValue{sink, "ResponseHeader"};
    return convoy::Error{};
  };
}

convoy::Error handleOptions(convoy::http::Header& h, const ObjOptions& opts) {
  CONVOY_ASSIGN_OR_RETURN(OptionMap m, runOptions(opts));
  for (const auto& [name, v] : m) {
    if (v.Type != kOptionHTTPHeader) continue;
    if (const auto* s = std::any_cast<std::string>(&v.Value)) h.Set(name, *s);
  }
  return {};
}

convoy::Result<std::any> findOption(const ObjOptions& opts, std::string_view name, std::any def) {
  auto m = runOptions(opts);
  if (!m) return std::unexpected<convoy::Error>(m.error());
  auto it = m->find(std::string(name));
  if (it == m->end()) return convoy::Result<std::any>(std::in_place, std::move(def));
  return convoy::Result<std::any>(std::in_place, it->second.Value);
}

convoy::Result<std::map<std::string, std::string>> getRawParams(const ObjOptions& opts) {
  CONVOY_ASSIGN_OR_RETURN(OptionMap m, runOptions(opts));
  std::map<std::string, std::string> out;
  for (const auto& [name, v] : m) {
    if (v.Type != kOptionHTTPParameter) continue;
    if (const auto* s = std::any_cast<std::string>(&v.Value)) out[name] = *s;
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string EncodeForm(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k);
    out.push_back('=');
    out += QueryEscape(v);
  }
  return out;
}

std::string getURLParams(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k);
    out.push_back('=');
    for (char c : QueryEscape(v)) {
      if (c == '+') {
        out += "%20";
      } else {
        out.push_back(c);
      }
    }
  }
  return out;
}

std::string getURLByOption(std::string url, const ObjOptions& opts) {
  auto params = getRawParams(opts);
  if (!params || params->empty()) return url;
  url += url.find('?') != std::string::npos ? "&" : "?";
  url += getURLParams(*params);
  return url;
}

bool isEmptyString(std::string_view s) { return s.empty(); }

}  // namespace objstore::v1
