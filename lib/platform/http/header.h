// HTTP header fields keyed by canonical name ("x-nox-meta-foo" -> "X-Nox-Meta-Foo").
//
//   convoy::http::Header h;
//   h.Add("content-type", "text/plain");     // stored as "Content-Type"
//   std::string v = h.Get("CONTENT-TYPE");    // "text/plain"
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace convoy::http {

// The canonical form of a header name: the first letter and every letter after
// a hyphen upper case, the rest lower case. A name holding a space or any byte
// that is not a token character is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  void Add(std::string_view name, std::string_view value);
  // Replaces every value of the name.
  void Set(std::string_view name, std::string_view value);
  // The first value, "" when absent.
  std::string Get(std::string_view name) const;
  // Every value, nullptr when absent.
  const std::vector<std::string>* Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Del(std::string_view name);

  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  Map::const_iterator begin() const { return fields_.begin(); }
  Map::const_iterator end() const { return fields_.end(); }

 private:
  Map fields_;
};

}  // namespace convoy::http
