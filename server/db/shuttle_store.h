// The private-link store: the tables shuttle, shuttle_server, shuttle_client
// and network_interface, on a pool of its own (service mode).
//
//   CONVOY_TRY(db::OpenShuttleDBOrm());
//   auto servers = db::ShuttleStore()->ListShuttleServers(ctx, {db::WithFieldMatch("instance_id", {id})});
#pragma once

#include <memory>
#include <vector>

#include "lib/mysql/orm_proxy.h"
#include "lib/platform/context.h"
#include "server/db/orm_client.h"
#include "server/db/orm_option.h"
#include "server/model/private_link.h"

namespace convoy::server::db {

class ShuttleOrmClient {
 public:
  // Opens a handle with ConnProxy, keeps it (failed or not) and brings the four tables up to date.
  Error InitShuttleTables(const StoreOptions& opts);

  // An absent row changes nothing and succeeds.
  Error AddShuttleInstance(const Context& ctx, const model::ShuttleInstance* row);
  Result<std::vector<model::ShuttleInstance>> ListShuttleInstances(const Context& ctx, const std::vector<OrmOption>& opts);
  Error DelShuttleInstance(const Context& ctx, const std::vector<OrmOption>& opts);
  Error AddShuttleServer(const Context& ctx, const model::ShuttleServer* row);
  Result<std::vector<model::ShuttleServer>> ListShuttleServers(const Context& ctx, const std::vector<OrmOption>& opts);
  Error DelShuttleServer(const Context& ctx, const std::vector<OrmOption>& opts);
  Error AddShuttleClient(const Context& ctx, const model::ShuttleClient* row);
  Result<std::vector<model::ShuttleClient>> ListShuttleClients(const Context& ctx, const std::vector<OrmOption>& opts);
  Error DelShuttleClient(const Context& ctx, const std::vector<OrmOption>& opts);
  Error AddEni(const Context& ctx, const model::NetworkInterface* row);
  Result<std::vector<model::NetworkInterface>> ListEnis(const Context& ctx, const std::vector<OrmOption>& opts);
  Error DelEni(const Context& ctx, const std::vector<OrmOption>& opts);

  const std::shared_ptr<mysql::DBProxy>& Proxy() const { return dbProxy_; }

 private:
  std::shared_ptr<mysql::DBProxy> dbProxy_;
};

// Creates or extends the four tables: shuttle_server, shuttle_client,
// shuttle, network_interface; stops at the first failure.
Error InitShuttleTablesWithProxy(const mysql::DBProxy& proxy, config::Edition edition);

// The process-wide private-link store; nullptr before OpenShuttleDBOrm.
ShuttleOrmClient* ShuttleStore();
// Creates the process-wide store when there is none, then (re)opens it.
Error OpenShuttleDBOrm(const StoreOptions& opts);
Error OpenShuttleDBOrm();

}  // namespace convoy::server::db
