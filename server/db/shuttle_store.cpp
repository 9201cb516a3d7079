#include "server/db/shuttle_store.h"

#include "lib/logging/log.h"

namespace convoy::server::db {
namespace {

// Rows of shuttle and network_interface with their JSON columns as text.
struct ShuttleRow {
  std::string InstanceId;
  int64_t Bandwidth = 0;
  std::string TaskHolders;
  bool IsResident = false;
};
struct EniRow {
  std::string NetworkInterfaceId, AccountId, SubnetId, SecurityGroupIds, PermissionId;
};

const sql::Model<ShuttleRow>& shuttleModel() {
  static const auto m = sql::Model<ShuttleRow>("shuttle")
                            .Table(model::ShuttleInstance::kTable)
                            .Col("instance_id", &ShuttleRow::InstanceId, {.primary = true})
                            .Col("bandwidth", &ShuttleRow::Bandwidth)
                            .Col("task_holders", &ShuttleRow::TaskHolders)
                            .Col("is_resident", &ShuttleRow::IsResident);
  return m;
}
const sql::Model<model::ShuttleServer>& serverModel() {
  using S = model::ShuttleServer;
  static const auto m = sql::Model<S>("shuttle_server")
                            .Table(S::kTable)
                            .Col("server_id", &S::ServerId, {.primary = true})
                            .Col("instance_id", &S::InstanceId)
                            .Col("vpc_id", &S::VpcId)
                            .Col("idc_ip", &S::IdcIP)
                            .Col("idc_port", &S::IdcPort)
                            .Col("vip", &S::VIP)
                            .Col("vport", &S::VPort);
  return m;
}
const sql::Model<model::ShuttleClient>& clientModel() {
  using C = model::ShuttleClient;
  static const auto m = sql::Model<C>("shuttle_client")
                            .Table(C::kTable)
                            .Col("client_id", &C::ClientId, {.primary = true})
                            .Col("instance_id", &C::InstanceId)
                            .Col("host_ip", &C::HostIP)
                            .Col("network_interface_id", &C::NetworkInterfaceId);
  return m;
}
const sql::Model<EniRow>& eniModel() {
  static const auto m = sql::Model<EniRow>("network_interface")
                            .Table(model::NetworkInterface::kTable)
                            .Col("network_interface_id", &EniRow::NetworkInterfaceId, {.primary = true})
                            .Col("account_id", &EniRow::AccountId)
                            .Col("subnet_id", &EniRow::SubnetId)
                            .Col("security_group_id", &EniRow::SecurityGroupIds)
                            .Col("permission_id", &EniRow::PermissionId);
  return m;
}

template <typename Row>
Error addRow(const mysql::DBProxy& p, const Context& ctx, const sql::Model<Row>& m, Row row, const char* prefix) {
  auto err = p.NewRequest(ctx).Table(m.FixedTable()).Create(m, &row);
  if (err) logging::Error(prefix, err.Text());
  return err;
}

template <typename Row>
Result<std::vector<Row>> listRows(const mysql::DBProxy& p, const Context& ctx, const sql::Model<Row>& m,
                                  const std::vector<OrmOption>& opts, const char* prefix) {
  std::vector<Row> rows;
  auto err = ApplyOptions(p.NewRequest(ctx).Table(m.FixedTable()), opts).Find(m, &rows);
  if (err) {
    logging::Error(prefix, err.Text());
    return Unexpected(err);
  }
  return rows;
}

Error delRows(const mysql::DBProxy& p, const Context& ctx, const sql::ModelBase& m,
              const std::vector<OrmOption>& opts, const char* prefix) {
  auto r = ApplyOptions(p.NewRequest(ctx).Table(m.FixedTable()), opts).Delete(m);
  if (!r && !Is(r.error(), sql::ErrRecordNotFound)) {
    logging::Error(prefix, r.error().Text());
    return r.error();
  }
  return {};
}

}  // namespace

Error InitShuttleTablesWithProxy(const mysql::DBProxy& proxy, config::Edition edition) {
  std::string tableOpts = edition == config::Edition::kService ? kMysqlTableOptions : "";
  for (const sql::ModelBase* m : {static_cast<const sql::ModelBase*>(&serverModel()),
                                  static_cast<const sql::ModelBase*>(&clientModel()),
                                  static_cast<const sql::ModelBase*>(&shuttleModel()),
                                  static_cast<const sql::ModelBase*>(&eniModel())}) {
    auto err = proxy.NewRequest(Background()).TableOptions(tableOpts).Table(m->FixedTable()).AutoMigrate(*m);
    if (err) {
      logging::Error("create table failed: err=%s", err.Text());
      return err;
    }
  }
  return {};
}

Error ShuttleOrmClient::InitShuttleTables(const StoreOptions& opts) {
  auto p = ConnProxy(opts);
  if (!p) {
    dbProxy_.reset();
    logging::Error("connect db failed: err=%s", p.error().Text());
    return p.error();
  }
  dbProxy_ = *p;
  return InitShuttleTablesWithProxy(*dbProxy_, opts.edition);
}

namespace {
std::mutex& storeMu() {
  static std::mutex mu;
  return mu;
}
std::unique_ptr<ShuttleOrmClient>& storeSlot() {
  static std::unique_ptr<ShuttleOrmClient> c;
  return c;
}
}  // namespace

ShuttleOrmClient* ShuttleStore() {
  std::lock_guard lk(storeMu());
  return storeSlot().get();
}

Error OpenShuttleDBOrm(const StoreOptions& opts) {
  ShuttleOrmClient* c;
  {
    std::lock_guard lk(storeMu());
    if (!storeSlot()) storeSlot() = std::make_unique<ShuttleOrmClient>();
    c = storeSlot().get();
  }
  return c->InitShuttleTables(opts);
}

Error OpenShuttleDBOrm() { return OpenShuttleDBOrm(DefaultStoreOptions()); }

Error ShuttleOrmClient::AddShuttleInstance(const Context& ctx, const model::ShuttleInstance* row) {
  if (!row) return {};
  ShuttleRow r{row->InstanceId, row->Bandwidth, row->TaskHolders.Value(), row->IsResident};
  return addRow(*dbProxy_, ctx, shuttleModel(), r, "[AddShuttleInstance]%s");
}

Result<std::vector<model::ShuttleInstance>> ShuttleOrmClient::ListShuttleInstances(const Context& ctx,
                                                                                   const std::vector<OrmOption>& opts) {
  CONVOY_ASSIGN_OR_RETURN(auto rows, listRows(*dbProxy_, ctx, shuttleModel(), opts, "[ListShuttleInstances]%s"));
  std::vector<model::ShuttleInstance> out;
  for (const auto& r : rows) {
    model::ShuttleInstance s{r.InstanceId, r.Bandwidth, {}, r.IsResident};
    if (auto err = s.TaskHolders.Scan(common::DbCell(r.TaskHolders)); err) {
      logging::Error("[ListShuttleInstances]%s", err.Text());
      return Unexpected(err);
    }
    out.push_back(std::move(s));
  }
  return out;
}

Error ShuttleOrmClient::DelShuttleInstance(const Context& ctx, const std::vector<OrmOption>& opts) {
  return delRows(*dbProxy_, ctx, shuttleModel(), opts, "[DelShuttleInstance]%s");
}

Error ShuttleOrmClient::AddShuttleServer(const Context& ctx, const model::ShuttleServer* row) {
  if (!row) return {};
  return addRow(*dbProxy_, ctx, serverModel(), *row, "[AddShuttleServer]%s");
}
Result<std::vector<model::ShuttleServer>> ShuttleOrmClient::ListShuttleServers(const Context& ctx,
                                                                               const std::vector<OrmOption>& opts) {
  return listRows(*dbProxy_, ctx, serverModel(), opts, "[ListShuttleServers]%s");
}
Error ShuttleOrmClient::DelShuttleServer(const Context& ctx, const std::vector<OrmOption>& opts) {
  return delRows(*dbProxy_, ctx, serverModel(), opts, "[DelShuttleServer]%s");
}

Error ShuttleOrmClient::AddShuttleClient(const Context& ctx, const model::ShuttleClient* row) {
  if (!row) return {};
  return addRow(*dbProxy_, ctx, clientModel(), *row, "[AddShuttleClient]%s");
}
Result<std::vector<model::ShuttleClient>> ShuttleOrmClient::ListShuttleClients(const Context& ctx,
                                                                               const std::vector<OrmOption>& opts) {
  return listRows(*dbProxy_, ctx, clientModel(), opts, "[ListShuttleClients]%s");
}
Error ShuttleOrmClient::DelShuttleClient(const Context& ctx, const std::vector<OrmOption>& opts) {
  return delRows(*dbProxy_, ctx, clientModel(), opts, "[DelShuttleClient]%s");
}

Error ShuttleOrmClient::AddEni(const Context& ctx, const model::NetworkInterface* row) {
  if (!row) return {};
  EniRow r{row->NetworkInterfaceId, row->AccountId, row->SubnetId, row->SecurityGroupIds.Value(), row->PermissionId};
  return addRow(*dbProxy_, ctx, eniModel(), r, "[AddEni]%s");
}

Result<std::vector<model::NetworkInterface>> ShuttleOrmClient::ListEnis(const Context& ctx,
                                                                        const std::vector<OrmOption>& opts) {
  CONVOY_ASSIGN_OR_RETURN(auto rows, listRows(*dbProxy_, ctx, eniModel(), opts, "[ListEni]%s"));
  std::vector<model::NetworkInterface> out;
  for (const auto& r : rows) {
    model::NetworkInterface n;
    n.NetworkInterfaceId = r.NetworkInterfaceId;
    n.AccountId = r.AccountId;
    n.SubnetId = r.SubnetId;
    n.PermissionId = r.PermissionId;
    if (auto err = n.SecurityGroupIds.Scan(common::DbCell(r.SecurityGroupIds)); err) {
      logging::Error("[ListEni]%s", err.Text());
      return Unexpected(err);
    }
    out.push_back(std::move(n));
  }
  return out;
}

Error ShuttleOrmClient::DelEni(const Context& ctx, const std::vector<OrmOption>& opts) {
  return delRows(*dbProxy_, ctx, eniModel(), opts, "[DelEni]%s");
}

}  // namespace convoy::server::db
