// SPIFFE IDs ("spiffe://trust.domain/some/path"): parsing and their text form.
//
//   auto id = env::trustline::ParseSpiffeID("spiffe://corp.example/ns:billing/id:svc.a");
//   if (id) use(id->TrustDomain(), id->Path());
#pragma once

#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace env::trustline {

class SpiffeID {
 public:
  SpiffeID() = default;
  const std::string& TrustDomain() const { return td_; }
  const std::string& Path() const { return path_; }  // "" or "/seg/seg"
  bool IsZero() const { return td_.empty(); }
  // "spiffe://td/path".
  std::string String() const;
  // The trust domain as an ID of its own: "spiffe://td".
  std::string TrustDomainID() const;

  friend convoy::Result<SpiffeID> ParseSpiffeID(std::string_view text);

 private:
  std::string td_;
  std::string path_;
};

// Parses by the SPIFFE rules: lower-case "spiffe" scheme, a non-empty trust
// domain of [a-z0-9.-_], path segments that are not empty, "." or ".." and
// carry no trailing slash. Path segments may hold letters, digits, ".-_" and
// ':', the key separator of our identity paths ("ns:billing").
convoy::Result<SpiffeID> ParseSpiffeID(std::string_view text);

}  // namespace env::trustline
