// The "orvtmysql" driver: opens MySQL connections found by a discovery name
// (network "sd") or through the local MySQL sidecar, optionally with the
// user, password and database fetched from the credential service, and wraps
// each in a Connection that hints, measures and traces its statements.
//
//   orvtmysql::Init();   // start-up
//   auto db = sql::DB::Open("orvtmysql", "app:pw@sd(db.orders.main)/orders?use_gdpr_auth=true");
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/mysql/orvt_conn.h"
#include "lib/mysql/orvt_package.h"
#include "lib/platform/sql/driver.h"
#include "lib/platform/sql/dsn.h"

namespace convoy::mysql::orvtmysql {

extern const Error ErrEmptyEndpoint;  // "orvtmysql: consul returned empty endpoint"

class Driver final : public sql::Driver {
 public:
  Result<std::unique_ptr<sql::Conn>> Open(const std::string& dsn) override;

  Result<std::unique_ptr<sql::Conn>> openByToken(sql::DSNConfig& cfg, const std::string& dbName);
  Result<std::unique_ptr<sql::Conn>> open(sql::DSNConfig& cfg, const std::string& dbName);
};

// The credentials of one database.
struct dbInfo {
  std::string user, pwd, dbName;
};

Error interpolateAuthMeta(sql::DSNConfig& cfg, const std::string& dbName);
Result<dbInfo> getDbInfo(const std::string& dbName);
// The credential service's reply for a database (the cache's fetch function).
Result<std::string> getServiceInfo(const Package& p, const std::string& dbName);
// The body of a JSON POST's reply; only a 200 reply counts.
Result<std::string> post(const Package& p, const std::string& url, const std::string& body, bool discovery);
// "a.b_c" -> "A_B_C_AUTHKEY".
std::string consulName2EnvKey(const std::string& name);
// Takes the trace parameters out of the configuration; none when it had no parameters.
std::optional<std::map<std::string, std::string>> extractParams(sql::DSNConfig& cfg);


}  // namespace convoy::mysql::orvtmysql
