// The MySQL driver ("mysql") over the MariaDB client library: server-side
// prepared statements for statements with arguments, utf8mb4 on the wire.
//
// Connection string: see dsn.h. Parameters read here: "charset" ("utf8" is
// taken as utf8mb4), "timeout", "readTimeout", "writeTimeout" (durations).
#pragma once

#include <memory>

#include "lib/platform/sql/driver.h"

namespace convoy::sql {

std::shared_ptr<Driver> NewMysqlDriver();

// MySQL server error numbers the layer classifies.
inline constexpr int kMysqlDuplicateEntry = 1062;

}  // namespace convoy::sql
