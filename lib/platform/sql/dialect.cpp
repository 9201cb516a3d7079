#include "lib/platform/sql/dialect.h"

#include <cctype>

namespace convoy::sql {

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  bool partStart = true;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '.') {
      if (partStart) return false;
      partStart = true;
      continue;
    }
    if (!(std::isalnum(c) || c == '_')) return false;
    if (partStart && std::isdigit(c)) return false;
    partStart = false;
  }
  return !partStart;
}

std::string Dialect::Quote(std::string_view ident) const {
  std::string out = "`";
  for (char c : ident) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

namespace {

std::string defaultAndNull(const ColumnDef& c) {
  std::string s;
  if (c.opts.notNull) s += " NOT NULL";
  if (c.opts.def) s += " DEFAULT " + *c.opts.def;
  if (c.opts.unique) s += " UNIQUE";
  return s;
}

class MysqlDialect final : public Dialect {
 public:
  std::string Name() const override { return "mysql"; }
  std::string ColumnSQL(const ColumnDef& c, bool indexed) const override {
    std::string t;
    switch (c.kind) {
      case Kind::Int: t = c.opts.size && c.opts.size <= 32 ? "int" : "bigint"; break;
      case Kind::Uint: t = c.opts.size && c.opts.size <= 32 ? "int unsigned" : "bigint unsigned"; break;
      case Kind::Float: t = "double"; break;
      case Kind::Bool: t = "boolean"; break;
      case Kind::String:
        if (c.opts.size > 0) t = "varchar(" + std::to_string(c.opts.size) + ")";
        // Keys and indexed strings must fit an index of utf8mb4 characters.
        else if (c.opts.unique || c.opts.primary || indexed) t = "varchar(191)";
        else t = "longtext";
        break;
      case Kind::Bytes: t = "longblob"; break;
      case Kind::Time: t = "datetime(3)"; break;
    }
    std::string s = Quote(c.name) + " " + t;
    if (c.opts.autoIncrement) s += " AUTO_INCREMENT";
    return s + defaultAndNull(c);
  }
  bool InlinePrimaryKey(const ColumnDef&) const override { return false; }
  std::string LimitSQL(int64_t limit, int64_t offset) const override {
    std::string s;
    if (limit >= 0) s += " LIMIT " + std::to_string(limit);
    if (offset > 0) {
      if (limit < 0) s += " LIMIT 18446744073709551615";
      s += " OFFSET " + std::to_string(offset);
    }
    return s;
  }
  std::string ForUpdateSQL() const override { return " FOR UPDATE"; }
  std::string UpsertSQL(const std::vector<std::string>&, const std::vector<std::string>& updateCols) const override {
    std::string s = " ON DUPLICATE KEY UPDATE ";
    for (size_t i = 0; i < updateCols.size(); ++i) {
      if (i) s += ",";
      s += Quote(updateCols[i]) + "=VALUES(" + Quote(updateCols[i]) + ")";
    }
    return s;
  }
  std::string TableOptions(const std::string& given) const override {
    // Three-byte utf8 cannot store every character of object keys; tables
    // declared utf8 get utf8mb4.
    std::string s = given;
    for (const char* key : {"CHARSET=utf8", "CHARACTER SET=utf8", "charset=utf8"}) {
      std::string k = key;
      for (size_t p = s.find(k); p != std::string::npos; p = s.find(k, p + k.size())) {
        size_t end = p + k.size();
        bool more = end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_');
        if (!more) s.insert(end, "mb4");
      }
    }
    return s;
  }
  std::string HasTableSQL() const override {
    return "SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ? "
           "AND table_type = 'BASE TABLE'";
  }
  std::string ColumnsSQL() const override {
    return "SELECT column_name FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = ?";
  }
  std::string IndexesSQL() const override {
    return "SELECT DISTINCT index_name FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
           "table_name = ?";
  }
  std::string CreateIndexSQL(const std::string& table, const IndexDef& idx) const override {
    std::string s = std::string("CREATE ") + (idx.unique ? "UNIQUE " : "") + "INDEX " + Quote(idx.name) + " ON " +
                    Quote(table) + " (";
    for (size_t i = 0; i < idx.columns.size(); ++i) s += (i ? "," : "") + Quote(idx.columns[i]);
    return s + ")";
  }
};

class SqliteDialect final : public Dialect {
 public:
  std::string Name() const override { return "sqlite"; }
  std::string ColumnSQL(const ColumnDef& c, bool) const override {
    std::string t;
    switch (c.kind) {
      case Kind::Int: case Kind::Uint: case Kind::Bool: t = "integer"; break;
      case Kind::Float: t = "real"; break;
      case Kind::String: t = "text"; break;
      case Kind::Bytes: t = "blob"; break;
      case Kind::Time: t = "datetime"; break;
    }
    std::string s = Quote(c.name) + " " + t;
    if (InlinePrimaryKey(c)) return s + " PRIMARY KEY AUTOINCREMENT";
    return s + defaultAndNull(c);
  }
  bool InlinePrimaryKey(const ColumnDef& c) const override { return c.opts.primary && c.opts.autoIncrement; }
  std::string LimitSQL(int64_t limit, int64_t offset) const override {
    std::string s;
    if (limit >= 0) s += " LIMIT " + std::to_string(limit);
    if (offset > 0) {
      if (limit < 0) s += " LIMIT -1";
      s += " OFFSET " + std::to_string(offset);
    }
    return s;
  }
  // Writing transactions begin IMMEDIATE: the whole database is locked for them.
  std::string ForUpdateSQL() const override { return ""; }
  std::string UpsertSQL(const std::vector<std::string>& conflictCols,
                        const std::vector<std::string>& updateCols) const override {
    std::string s = " ON CONFLICT (";
    for (size_t i = 0; i < conflictCols.size(); ++i) s += (i ? "," : "") + Quote(conflictCols[i]);
    s += ") DO UPDATE SET ";
    for (size_t i = 0; i < updateCols.size(); ++i) {
      if (i) s += ",";
      s += Quote(updateCols[i]) + "=excluded." + Quote(updateCols[i]);
    }
    return s;
  }
  std::string TableOptions(const std::string&) const override { return ""; }
  std::string HasTableSQL() const override {
    return "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?";
  }
  std::string ColumnsSQL() const override { return "SELECT name FROM pragma_table_info(?)"; }
  std::string IndexesSQL() const override { return "SELECT name FROM pragma_index_list(?)"; }
  std::string CreateIndexSQL(const std::string& table, const IndexDef& idx) const override {
    std::string s = std::string("CREATE ") + (idx.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " +
                    Quote(idx.name) + " ON " + Quote(table) + " (";
    for (size_t i = 0; i < idx.columns.size(); ++i) s += (i ? "," : "") + Quote(idx.columns[i]);
    return s + ")";
  }
};

}  // namespace

std::unique_ptr<Dialect> NewMysqlDialect() { return std::make_unique<MysqlDialect>(); }
std::unique_ptr<Dialect> NewSqliteDialect() { return std::make_unique<SqliteDialect>(); }

}  // namespace convoy::sql
