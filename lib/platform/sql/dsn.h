// The MySQL connection string: user:password@net(addr)/dbname?key=value&...
// with net "tcp" (addr host:port) or "unix" (addr a socket path). Parsed and
// formatted back, so callers can change a part and reuse the rest.
//
//   CONVOY_ASSIGN_OR_RETURN(auto cfg, sql::ParseDSN("app:pw@tcp(127.0.0.1:3306)/tasks?charset=utf8mb4"));
//   cfg.dbName = "";
//   std::string withoutDb = cfg.FormatDSN();
//   logs::Info("connecting to %s", cfg.Redacted());   // never the password
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/platform/error.h"

namespace convoy::sql {

struct DSNConfig {
  std::string user;
  std::string passwd;
  std::string net;   // "tcp" or "unix"; "" when no address was given
  std::string addr;  // host:port or socket path
  std::string dbName;
  std::vector<std::pair<std::string, std::string>> params;  // in the order given

  // The value of a parameter, "" when absent.
  std::string Param(const std::string& key) const;
  void SetParam(const std::string& key, const std::string& value);

  std::string FormatDSN() const;
  // The connection string with the password left out.
  std::string Redacted() const;
};

// Networks other than "tcp" and "unix" are refused unless `anyNetwork`
// (drivers that wrap this one and resolve a network of their own).
Result<DSNConfig> ParseDSN(const std::string& dsn, bool anyNetwork = false);

// A connection string with its password left out; unparsable text gives "<invalid dsn>".
std::string RedactDSN(const std::string& dsn);

}  // namespace convoy::sql
