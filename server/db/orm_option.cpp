#include "server/db/orm_option.h"

namespace convoy::server::db {

OrmOption WithFieldMatch(std::string condition, std::vector<sql::Value> values) {
  return [condition = std::move(condition), values = std::move(values)](sql::Session& s) {
    s = s.Where(condition, std::vector<sql::Arg>{sql::Arg(values)});
  };
}

OrmOption WithOffset(int64_t n) {
  return [n](sql::Session& s) { s = s.Offset(n); };
}

OrmOption WithLimit(int64_t n) {
  return [n](sql::Session& s) { s = s.Limit(n); };
}

sql::Session ApplyOptions(sql::Session s, const std::vector<OrmOption>& opts) {
  for (const auto& o : opts)
    if (o) o(s);
  return s;
}

}  // namespace convoy::server::db
