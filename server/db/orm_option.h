// Query options that narrow a list or count query of the store in place.
//
//   auto tasks = client->ListMigrateTask(ctx, {WithFieldMatch("task_state in ?", {int64_t{4}, int64_t{9}}),
//                                              WithOffset(100), WithLimit(50)});
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/platform/sql/orm.h"

namespace convoy::server::db {

// Receives the query under construction and narrows it.
using OrmOption = std::function<void(sql::Session&)>;

// Adds a condition, joined by AND. The values are bound as one parenthesised
// list: "task_state in ?" reads task_state in (s1, s2); a bare column name
// matches rows whose column equals one of the values; no values match nothing.
OrmOption WithFieldMatch(std::string condition, std::vector<sql::Value> values);
// Skips the first n rows.
OrmOption WithOffset(int64_t n);
// Returns at most n rows.
OrmOption WithLimit(int64_t n);

// Applies the options in order.
sql::Session ApplyOptions(sql::Session s, const std::vector<OrmOption>& opts);

}  // namespace convoy::server::db
