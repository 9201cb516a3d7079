// Call metadata of a request context, forwarded to the base kit so that
// environment users need one include: transient values for the next hop and
// persistent values for every hop.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "lib/basekit/metainfo.h"

namespace env::metainfo {

// Transient values of the context (received ones first, then this process's).
inline basekit::metainfo::Map GetAllValues(const convoy::Context& ctx) {
  return basekit::metainfo::GetAllValues(ctx).value_or(basekit::metainfo::Map{});
}
inline convoy::Context WithValue(const convoy::Context& ctx, std::string_view key, std::string_view value) {
  return basekit::metainfo::WithValue(ctx, key, value);
}
inline std::pair<std::string, bool> GetPersistentValue(const convoy::Context& ctx, std::string_view key) {
  return basekit::metainfo::GetPersistentValue(ctx, key);
}
inline convoy::Context WithPersistentValue(const convoy::Context& ctx, std::string_view key, std::string_view value) {
  return basekit::metainfo::WithPersistentValue(ctx, key, value);
}

}  // namespace env::metainfo
