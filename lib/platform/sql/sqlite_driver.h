// The SQLite driver ("sqlite3"): a file database in WAL mode with a busy
// timeout, so several pooled connections share one file.
//
// The connection string is a path (or a "file:" URI); options follow "?"
// as "_busy_timeout=<ms>".
#pragma once

#include <memory>

#include "lib/platform/sql/driver.h"

namespace convoy::sql {

std::shared_ptr<Driver> NewSqliteDriver();

}  // namespace convoy::sql
