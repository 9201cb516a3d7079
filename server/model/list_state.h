// Where a task's listing stands (plain and filtered listing), kept as JSON in
// the task row (columns list_state and filter_state).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/platform/error.h"

namespace convoy::server::model {

struct ObjectListState {
  bool ListCompleted = false;    // completed: the last pack has been written
  int64_t ListIndex = 0;         // index: the last pack written
  int64_t ListObjectsCount = 0;  // list_counts: objects listed so far
  int64_t ListObjectsSize = 0;   // list_size: bytes listed so far
  std::string ListMarker;        // marker: the last key listed
  std::string NextPrefix;        // next_prefix
  bool ListRunning = false;      // memory only

  bool operator==(const ObjectListState&) const = default;
};

struct ObjectListFilterState : ObjectListState {
  int64_t ListIndexUnfiltered = 0;  // index_unfiltered

  bool operator==(const ObjectListFilterState&) const = default;
};

nlohmann::ordered_json ListStateToJson(const ObjectListState& s);
nlohmann::ordered_json FilterStateToJson(const ObjectListFilterState& s);
Error ListStateFromJson(const nlohmann::json& j, ObjectListState& s);
Error FilterStateFromJson(const nlohmann::json& j, ObjectListFilterState& s);

}  // namespace convoy::server::model
