#include "lib/platform/sql/driver.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "lib/platform/sql/mysql_driver.h"
#include "lib/platform/sql/sqlite_driver.h"

namespace convoy::sql {

const Error ErrSkip = Error::New("sql: prepare and execute instead");
const Error ErrBadConn = Error::New("sql: connection is unusable");
const Error ErrDuplicatedKey = Error::New("duplicate key");

namespace {

struct ServerErrorDetail final : ErrorDetail {
  explicit ServerErrorDetail(int n) : number(n) {}
  int number;
};

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Driver>> drivers;
};

Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    reg->drivers["sqlite3"] = NewSqliteDriver();
    reg->drivers["mysql"] = NewMysqlDriver();
    return reg;
  }();
  return *r;
}

}  // namespace

Error ServerError(int number, std::string message, bool duplicate) {
  Error base = Error::WithKind(std::move(message), kServerErrorKind, number)
                   .WithDetail(std::make_shared<ServerErrorDetail>(number));
  if (!duplicate) return base;
  // Wrap the sentinel so Is(err, ErrDuplicatedKey) holds while the text and
  // number stay the server's.
  return Error::Make(base.Text(), ErrDuplicatedKey)
      .WithCode(number)
      .WithDetail(std::make_shared<ServerErrorDetail>(number));
}

int ServerErrorNumber(const Error& err) {
  if (auto* d = As<ServerErrorDetail>(err)) return d->number;
  return 0;
}

void Register(const std::string& name, std::shared_ptr<Driver> driver) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  r.drivers[name] = std::move(driver);
}

Result<std::shared_ptr<Driver>> GetDriver(const std::string& name) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  auto it = r.drivers.find(name);
  if (it == r.drivers.end())
    return Unexpected(Error::New("sql: no driver registered as \"" + name + "\""));
  return it->second;
}

std::vector<std::string> Drivers() {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  std::vector<std::string> out;
  for (auto& [k, v] : r.drivers) out.push_back(k);
  return out;
}

}  // namespace convoy::sql
