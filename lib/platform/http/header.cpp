#include "lib/platform/http/header.h"

namespace convoy::http {
namespace {

bool isTokenChar(unsigned char c) {
  if (c >= 0x80 || c <= 0x20 || c == 0x7F) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=': case '{':
    case '}':
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!isTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

void Header::Add(std::string_view name, std::string_view value) {
  fields_[CanonicalHeaderKey(name)].emplace_back(value);
}

void Header::Set(std::string_view name, std::string_view value) {
  fields_[CanonicalHeaderKey(name)] = {std::string(value)};
}

std::string Header::Get(std::string_view name) const {
  auto* v = Values(name);
  return v && !v->empty() ? v->front() : std::string();
}

const std::vector<std::string>* Header::Values(std::string_view name) const {
  auto it = fields_.find(CanonicalHeaderKey(name));
  return it == fields_.end() ? nullptr : &it->second;
}

bool Header::Has(std::string_view name) const { return Values(name) != nullptr; }

void Header::Del(std::string_view name) { fields_.erase(CanonicalHeaderKey(name)); }

}  // namespace convoy::http
