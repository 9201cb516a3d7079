// What differs between the SQL backends: column types, auto-increment,
// upsert, paging without a limit, row locks, and the schema queries that
// create-and-extend needs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/platform/sql/model.h"

namespace convoy::sql {

class Dialect {
 public:
  virtual ~Dialect() = default;
  virtual std::string Name() const = 0;  // "mysql" or "sqlite"
  // Identifiers are quoted with backquotes on both backends.
  std::string Quote(std::string_view ident) const;
  // The column's definition in CREATE TABLE / ADD COLUMN.
  virtual std::string ColumnSQL(const ColumnDef& c, bool indexed) const = 0;
  // Whether the primary key is declared inline (SQLite's auto-increment key).
  virtual bool InlinePrimaryKey(const ColumnDef& c) const = 0;
  // LIMIT/OFFSET text (leading space), "" when neither applies.
  virtual std::string LimitSQL(int64_t limit, int64_t offset) const = 0;
  // Row-lock suffix of a SELECT inside a transaction, "" when the backend locks otherwise.
  virtual std::string ForUpdateSQL() const = 0;
  // Upsert tail after "INSERT INTO t (cols) VALUES (...)".
  virtual std::string UpsertSQL(const std::vector<std::string>& conflictCols,
                                const std::vector<std::string>& updateCols) const = 0;
  // Table options of CREATE TABLE, "" when the backend takes none.
  virtual std::string TableOptions(const std::string& given) const = 0;
  // Schema queries: each takes the table name as its one argument.
  virtual std::string HasTableSQL() const = 0;
  virtual std::string ColumnsSQL() const = 0;  // first result column is the name
  virtual std::string IndexesSQL() const = 0;  // first result column is the name
  // CREATE INDEX statement of a table.
  virtual std::string CreateIndexSQL(const std::string& table, const IndexDef& idx) const = 0;
};

std::unique_ptr<Dialect> NewMysqlDialect();
std::unique_ptr<Dialect> NewSqliteDialect();

// Whether a text is a plain column or table name (letters, digits, "_" and
// dotted parts); names from callers' maps are checked with it.
bool IsIdentifier(std::string_view s);

}  // namespace convoy::sql
