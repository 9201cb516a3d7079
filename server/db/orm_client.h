// The task store: the tables migrator_task and archive_task behind the
// PersistClient operations, on MySQL (service mode) or an SQLite file under
// the work directory (tool mode).
//
//   CONVOY_ASSIGN_OR_RETURN(auto store, db::OpenDBOrm());
//   CONVOY_TRY(store->CreateMigrateTask(&task, &serializer));
//   auto running = store->ListMigrateTask(ctx, {db::WithFieldMatch("task_state in ?", {int64_t{4}})});
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/retry.h"
#include "lib/mysql/orm_proxy.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "server/config/config.h"
#include "server/db/orm_option.h"
#include "server/db/secret_box.h"
#include "server/model/archive.h"
#include "server/model/object_task.h"
#include "server/model/task.h"

namespace convoy::server::db {

// Where and how the store is opened: by default this build's edition and the
// published configuration.
struct StoreOptions {
  config::Edition edition = config::Edition::kTool;
  std::string dsn;           // service mode: the store database
  std::string dsnWithoutDB;  // service mode: the same server, no database
  std::string workDir;       // tool mode
  // The key file that seals the credential columns; "" in service mode
  // leaves them as written. Tool mode defaults to <work_dir>/.inner/store.key.
  std::string storeKeyFile;
  Clock* clock = nullptr;  // RealClock() when absent
};
// The edition of this build, dsn/dsn_without_db/work_dir from the current
// configuration and the key file named by CONVOY_STORE_KEY_FILE.
StoreOptions DefaultStoreOptions();

// The fixed database name of service mode.
inline constexpr const char* kDatabaseName = "convoy";
// Table options of service mode.
inline constexpr const char* kMysqlTableOptions = "ENGINE=InnoDB DEFAULT CHARSET=utf8";

// The SQLite file of tool mode: <work_dir>/.inner/db, absolute.
Result<std::string> ToolStorePath(const std::string& workDir);

// Opens one handle for the mode: pool lifetime 7 h, 100 idle, 100 open,
// SQL errors only (record-not-found left out).
Result<std::shared_ptr<mysql::DBProxy>> ConnProxy(const StoreOptions& opts);
Result<std::shared_ptr<mysql::DBProxy>> ConnProxy();

extern const Error ErrNilKvMap;         // "the kvMap can't be nil"
extern const Error ErrUnknownColumn;    // a column name the table does not declare

// The task store as the handlers, the task engine and the tool use it;
// operations in slot order.
class PersistClient {
 public:
  virtual ~PersistClient() = default;
  virtual Error Close() = 0;
  virtual Result<int64_t> CountMigrateTask(int64_t accountID) = 0;
  virtual Result<int64_t> CountTotalTask(const Context& ctx, const std::vector<OrmOption>& opts) = 0;
  virtual Error CreateArchiveTask(const Context& ctx, model::ArchiveTask* task) = 0;
  virtual Error CreateMigrateTask(model::MigrateTask* task, const model::Serializable* ser) = 0;
  virtual Error DeleteStatedMigrateTask(int64_t id, int64_t accountID, model::State state) = 0;
  virtual Result<bool> ExistMigrateTask(int64_t accountID, const std::string& taskName) = 0;
  virtual Result<std::vector<int64_t>> ListAccount() = 0;
  virtual Result<std::vector<model::ArchiveTask>> ListArchiveTask(const Context& ctx, const std::vector<OrmOption>& opts) = 0;
  virtual Result<std::vector<model::MigrateTask>> ListMigrateTask(const Context& ctx, const std::vector<OrmOption>& opts) = 0;
  virtual Error ModifyMigrateTask(int64_t accountID, int64_t id, const std::string& column, const sql::Value& value) = 0;
  // Absent (no error) when no row matches.
  virtual Result<std::optional<model::MigrateTask>> OpsQueryMigrateTask(const Context& ctx, int64_t id) = 0;
  virtual Result<std::optional<model::MigrateTask>> QueryMigrateTask(int64_t id, int64_t accountID) = 0;
  virtual Result<std::optional<model::MigrateTask>> QueryTaskByName(int64_t accountID, const std::string& taskName) = 0;
  virtual Result<model::ArchiveQueryResp> StatisticArchiveTasks(const Context& ctx, TimePoint begin, TimePoint end,
                                                        int64_t limit,
                                                        const std::vector<model::ArchiveGroupByField>& groupBy) = 0;
  virtual Error UpdateFilterState(model::MigrateTask* task, const model::Serializable* ser) = 0;
  virtual Error UpdateListState(model::MigrateTask* task, const model::Serializable* ser) = 0;
  // nullptr map: ErrNilKvMap.
  virtual Error UpdateMigrateTask(int64_t accountID, const std::string& taskName,
                          const std::map<std::string, sql::Value>* kv) = 0;
  virtual Error UpdateTaskProgress(model::MigrateTask* task, const model::Serializable* ser) = 0;
  virtual Error UpdateTaskState(model::MigrateTask* task, const model::Serializable* ser, model::State state) = 0;
};

class OrmClient final : public PersistClient {
 public:
  OrmClient(std::shared_ptr<mysql::DBProxy> proxy, StoreOptions opts, std::optional<SecretBox> box);

  Error Close() override;
  Result<int64_t> CountMigrateTask(int64_t accountID) override;
  Result<int64_t> CountTotalTask(const Context& ctx, const std::vector<OrmOption>& opts) override;
  Error CreateArchiveTask(const Context& ctx, model::ArchiveTask* task) override;
  Error CreateMigrateTask(model::MigrateTask* task, const model::Serializable* ser) override;
  Error DeleteStatedMigrateTask(int64_t id, int64_t accountID, model::State state) override;
  Result<bool> ExistMigrateTask(int64_t accountID, const std::string& taskName) override;
  Result<std::vector<int64_t>> ListAccount() override;
  Result<std::vector<model::ArchiveTask>> ListArchiveTask(const Context& ctx, const std::vector<OrmOption>& opts) override;
  Result<std::vector<model::MigrateTask>> ListMigrateTask(const Context& ctx, const std::vector<OrmOption>& opts) override;
  Error ModifyMigrateTask(int64_t accountID, int64_t id, const std::string& column, const sql::Value& value) override;
  Result<std::optional<model::MigrateTask>> OpsQueryMigrateTask(const Context& ctx, int64_t id) override;
  Result<std::optional<model::MigrateTask>> QueryMigrateTask(int64_t id, int64_t accountID) override;
  Result<std::optional<model::MigrateTask>> QueryTaskByName(int64_t accountID, const std::string& taskName) override;
  Result<model::ArchiveQueryResp> StatisticArchiveTasks(const Context& ctx, TimePoint begin, TimePoint end,
                                                        int64_t limit,
                                                        const std::vector<model::ArchiveGroupByField>& groupBy) override;
  Error UpdateFilterState(model::MigrateTask* task, const model::Serializable* ser) override;
  Error UpdateListState(model::MigrateTask* task, const model::Serializable* ser) override;
  Error UpdateMigrateTask(int64_t accountID, const std::string& taskName,
                          const std::map<std::string, sql::Value>* kv) override;
  Error UpdateTaskProgress(model::MigrateTask* task, const model::Serializable* ser) override;
  Error UpdateTaskState(model::MigrateTask* task, const model::Serializable* ser, model::State state) override;

  // Rows matching the options, unordered, not retried, markers as stored.
  Result<std::vector<model::MigrateTask>> OpsListMigrateTask(const Context& ctx, const std::vector<OrmOption>& opts);

  const common::RetryConfig& getRetryConfig();
  const std::shared_ptr<mysql::DBProxy>& Proxy() const { return dbProxy_; }

 private:
  std::string nowText() const;
  Error retried(const std::function<Error()>& op);
  // Seals or opens the credential columns of a row or a column map.
  Result<std::string> seal(std::string_view v) const;
  std::string open(const std::string& v) const;
  Result<std::vector<model::MigrateTask>> readTasks(const sql::Session& s, bool unquote) const;
  Error updateByName(model::MigrateTask* task, std::map<std::string, sql::Value> cols, const char* failMsg);
  Result<std::optional<model::MigrateTask>> queryOne(sql::Session s) const;

  std::shared_ptr<mysql::DBProxy> dbProxy_;
  StoreOptions opts_;
  std::optional<SecretBox> box_;
  std::once_flag once_;
  common::RetryConfig retryConfig_;
};

// Opens the store for the mode: creates the database (service mode) and
// brings both tables up to date.
Result<std::shared_ptr<OrmClient>> OpenDBOrm(const StoreOptions& opts);
Result<std::shared_ptr<OrmClient>> OpenDBOrm();

// The process-wide store that start-up opened; nullptr before.
std::shared_ptr<PersistClient> GetPersistClient();
void SetPersistClient(std::shared_ptr<PersistClient> client);

// Whether a column name is declared by migrator_task.
bool IsTaskColumn(std::string_view column);

}  // namespace convoy::server::db
