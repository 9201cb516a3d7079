#include "server/db/orm_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "lib/logging/log.h"
#include "lib/platform/format.h"
#include "lib/platform/timefmt.h"
#include "server/config/edition.h"
#include "server/config/store.h"
#include "server/db/task_tables.h"
#include "server/model/quote.h"

namespace convoy::server::db {

const Error ErrNilKvMap = Error::New("the kvMap can't be nil");
const Error ErrUnknownColumn = Error::New("unknown column");

namespace {

// Columns whose values carry credentials and are sealed at rest.
bool isSecretColumn(std::string_view c) { return c == "secret_key" || c == "source" || c == "target"; }

bool notFound(const Error& e) { return Is(e, sql::ErrRecordNotFound); }

}  // namespace

StoreOptions DefaultStoreOptions() {
  StoreOptions o;
  o.edition = config::BuildEdition();
  auto cfg = config::CurrentConfig();
  o.dsn = cfg->DSN;
  o.dsnWithoutDB = cfg->DSNWithoutDB;
  o.workDir = cfg->WorkDir;
  if (const char* k = std::getenv("CONVOY_STORE_KEY_FILE")) o.storeKeyFile = k;
  return o;
}

Result<std::string> ToolStorePath(const std::string& workDir) {
  std::filesystem::path joined = std::filesystem::path(workDir) / ".inner" / "db";
  std::error_code ec;
  auto abs = std::filesystem::absolute(joined, ec);
  if (ec) {
    logging::Error("connect db failed: err=%s, dbPath=%s, current directory may not be reached", ec.message(),
                   joined.string());
    return Unexpected(Error::New(ec.message()));
  }
  return abs.lexically_normal().string();
}

Result<std::shared_ptr<mysql::DBProxy>> ConnProxy(const StoreOptions& opts) {
  std::shared_ptr<mysql::DBProxy> proxy;
  if (opts.edition == config::Edition::kTool) {
    CONVOY_ASSIGN_OR_RETURN(std::string path, ToolStorePath(opts.workDir));
    logging::Debug("connecting to db %s...", path);
    // The store holds task credentials: its file (and so its WAL and shared
    // memory, which take the file's mode) is private to the owner.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
    }
    sql::OrmConfig cfg;
    cfg.clock = opts.clock;
    auto orm = sql::Orm::Open(sql::SqliteDialector(path), cfg);
    if (!orm) {
      logging::Error("connect db failed: err=%s, dbPath=%s", orm.error().Text(), path);
      return Unexpected(orm.error());
    }
    (void)(*orm)->WithContext(Background()).Exec("PRAGMA journal_mode=WAL;");
    for (const char* suffix : {"-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0600);
    proxy = mysql::POpenWithConn(*orm);
  } else {
    auto p = mysql::POpen("mysql", opts.dsn, {});
    if (!p) {
      logging::Error("connect db failed: err=%s", p.error().Text());
      return Unexpected(p.error());
    }
    proxy = *p;
  }
  proxy->SetConnMaxLifetime(std::chrono::hours(7)).SetMaxIdleConns(100).SetMaxOpenConns(100);
  proxy->WithIgnoreNotFoundErrLogger(nullptr).LogMode(false);
  return proxy;
}

Result<std::shared_ptr<mysql::DBProxy>> ConnProxy() { return ConnProxy(DefaultStoreOptions()); }

namespace {
std::mutex& persistMu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<PersistClient>& persistSlot() {
  static std::shared_ptr<PersistClient> c;
  return c;
}
}  // namespace

std::shared_ptr<PersistClient> GetPersistClient() {
  std::lock_guard lk(persistMu());
  return persistSlot();
}

void SetPersistClient(std::shared_ptr<PersistClient> client) {
  std::lock_guard lk(persistMu());
  persistSlot() = std::move(client);
}

bool IsTaskColumn(std::string_view column) { return TaskModel().Find(column) != nullptr; }

namespace {

Error initMysql(const StoreOptions& opts) {
  auto p = mysql::POpen("mysql", opts.dsnWithoutDB, {});
  if (!p) {
    logging::Error("connect mysql failed: err=%s", p.error().Text());
    return p.error();
  }
  auto r = (*p)->NewRequest(Background()).Exec(Sprintf("create database if not exists %s", kDatabaseName));
  (*p)->db->Pool()->Close();
  if (!r) {
    logging::Error("create db failed: err=%s", r.error().Text());
    return r.error();
  }
  logging::Info("create db OK");
  return {};
}

Error initProxy(const StoreOptions& opts, std::shared_ptr<mysql::DBProxy>* out) {
  auto p = ConnProxy(opts);
  if (!p) {
    logging::Error("connect db failed: err=%s", p.error().Text());
    return p.error();
  }
  *out = *p;
  std::string tableOpts = opts.edition == config::Edition::kService ? kMysqlTableOptions : "";
  for (const sql::ModelBase* m : {static_cast<const sql::ModelBase*>(&TaskModel()),
                                  static_cast<const sql::ModelBase*>(&ArchiveModel())}) {
    if (auto err = (*p)->NewRequest(Background()).TableOptions(tableOpts).AutoMigrate(*m); err) {
      logging::Error("create table failed: err=%s", err.Text());
      return err;
    }
  }
  logging::Info("create table OK");
  return {};
}

}  // namespace

Result<std::shared_ptr<OrmClient>> OpenDBOrm(const StoreOptions& optsIn) {
  StoreOptions opts = optsIn;
  if (!opts.clock) opts.clock = &RealClock();
  if (opts.edition == config::Edition::kService) CONVOY_TRY(initMysql(opts));
  std::shared_ptr<mysql::DBProxy> proxy;
  if (auto err = initProxy(opts, &proxy); err) {
    logging::Error("init db orm failed, err:%v", err);
    return Unexpected(err);
  }
  std::optional<SecretBox> box;
  std::string keyFile = opts.storeKeyFile;
  if (keyFile.empty() && opts.edition == config::Edition::kTool) {
    CONVOY_ASSIGN_OR_RETURN(std::string path, ToolStorePath(opts.workDir));
    keyFile = (std::filesystem::path(path).parent_path() / "store.key").string();
  }
  if (!keyFile.empty()) {
    auto b = SecretBox::FromKeyFile(keyFile);
    if (!b) {
      logging::Error("init db orm failed, err:%v", b.error());
      return Unexpected(b.error());
    }
    box = *b;
  }
  return std::make_shared<OrmClient>(std::move(proxy), std::move(opts), std::move(box));
}

Result<std::shared_ptr<OrmClient>> OpenDBOrm() { return OpenDBOrm(DefaultStoreOptions()); }

OrmClient::OrmClient(std::shared_ptr<mysql::DBProxy> proxy, StoreOptions opts, std::optional<SecretBox> box)
    : dbProxy_(std::move(proxy)), opts_(std::move(opts)), box_(std::move(box)) {
  if (!opts_.clock) opts_.clock = &RealClock();
}

Error OrmClient::Close() { return {}; }

const common::RetryConfig& OrmClient::getRetryConfig() {
  std::call_once(once_, [this] {
    retryConfig_.RetryInitialBackoff = std::chrono::milliseconds(100);
    retryConfig_.RetryCount = 5;
  });
  return retryConfig_;
}

Error OrmClient::retried(const std::function<Error()>& op) { return common::Retry(&getRetryConfig(), op); }

std::string OrmClient::nowText() const { return LocalDateTime(opts_.clock->Now()); }

Result<std::string> OrmClient::seal(std::string_view v) const {
  if (!box_) return std::string(v);
  return box_->Seal(v);
}

std::string OrmClient::open(const std::string& v) const {
  if (!box_) return v;
  auto r = box_->Open(v);
  if (!r) {
    logging::Error("read sealed column failed, err = %s", r.error().Text());
    return std::string();
  }
  return *r;
}

Result<int64_t> OrmClient::CountMigrateTask(int64_t accountID) {
  auto n = dbProxy_->NewRequest(Background())
               .Table(model::MigrateTask::kTable)
               .Where("account_id = ? and task_state <> ?", accountID, static_cast<int64_t>(model::State::SUCCESS))
               .Count(&TaskModel());
  if (!n) {
    logging::Error("count failed: accountID=%d err=%s", accountID, n.error().Text());
    return Unexpected(n.error());
  }
  return *n;
}

Result<int64_t> OrmClient::CountTotalTask(const Context& ctx, const std::vector<OrmOption>& opts) {
  auto s = ApplyOptions(dbProxy_->NewRequest(ctx).Table(model::MigrateTask::kTable), opts);
  auto n = s.Count(&TaskModel());
  if (!n) {
    logging::Error("count failed err=%s", n.error().Text());
    return Unexpected(n.error());
  }
  return *n;
}

Error OrmClient::CreateArchiveTask(const Context& ctx, model::ArchiveTask* task) {
  if (!task) return {};
  ArchiveRow row = ToArchiveRow(*task);
  Error err = retried([&]() -> Error {
    ArchiveRow r = row;
    CONVOY_TRY(dbProxy_->NewRequest(ctx).Table(model::ArchiveTask::kTable).Create(ArchiveModel(), &r));
    row.ArchiveID = r.ArchiveID;
    return Error{};
  });
  if (err) {
    logging::Error("[CreateArchiveTask]archive failed, %s", err.Text());
    return err;
  }
  task->ArchiveID = row.ArchiveID;
  return {};
}

Error OrmClient::CreateMigrateTask(model::MigrateTask* task, const model::Serializable* ser) {
  TimePoint now = opts_.clock->Now();
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  task->ListEndTime = secs;
  task->StartSeconds = secs;
  task->CreateTime = task->UpdateTime = LocalDateTime(now);

  TaskRow full = ToTaskRow(*task);
  TaskRow row;
  // Only the columns a new task carries; the rest start zero or at their defaults.
  row.AccountID = full.AccountID;
  row.TaskName = full.TaskName;
  row.TaskType = full.TaskType;
  row.TaskState = full.TaskState;
  row.LogType = full.LogType;
  row.TaskLog = full.TaskLog;
  row.Progress = full.Progress;
  row.Bandwidth = full.Bandwidth;
  row.FileMps = full.FileMps;
  row.IncTimes = full.IncTimes;
  row.IncInterval = full.IncInterval;
  row.IncStage = full.IncStage;
  row.ListBeginTime = full.ListBeginTime;
  row.ListEndTime = full.ListEndTime;
  row.CleanMarker = full.CleanMarker;
  row.CleanOK = full.CleanOK;
  row.CleanBytes = full.CleanBytes;
  row.Marker = QuoteToASCII(task->Marker);
  row.TransOK = full.TransOK;
  row.TransFailed = full.TransFailed;
  row.TransBytes = full.TransBytes;
  row.CreateTime = full.CreateTime;
  row.UpdateTime = full.UpdateTime;
  row.PackIndex = full.PackIndex;
  row.StartSeconds = full.StartSeconds;
  row.LeftSeconds = full.LeftSeconds;
  row.ProgressObjOK = full.ProgressObjOK;
  row.ProgressByteOK = full.ProgressByteOK;
  row.AllowFailed = full.AllowFailed;
  row.MaxWorkerNum = full.MaxWorkerNum;
  row.BurstPerWorker = full.BurstPerWorker;
  row.PrefixListMarker = full.PrefixListMarker;
  row.RenamePattern = full.RenamePattern;
  row.RenameString = full.RenameString;
  row.SingleFlowThreshold = full.SingleFlowThreshold;
  row.WaiteQuotaThreshold = full.WaiteQuotaThreshold;
  row.SingleMigConcurrency = full.SingleMigConcurrency;
  row.IsVerifyCrc = full.IsVerifyCrc;
  row.SkipArchiveObject = full.SkipArchiveObject;
  row.StorageClassDirective = full.StorageClassDirective;
  row.MaxPacksInMigrating = full.MaxPacksInMigrating;
  row.CPULimitPerWorker = full.CPULimitPerWorker;
  row.MEMLimitPerWorker = full.MEMLimitPerWorker;
  row.URLListConcurrency = full.URLListConcurrency;
  row.MaxKeys = full.MaxKeys;
  row.BytesLimitPerSubtask = full.BytesLimitPerSubtask;
  row.ObjCountLimitPerSubtask = full.ObjCountLimitPerSubtask;
  row.ReportPathPrefix = full.ReportPathPrefix;
  row.KeepLastModified = full.KeepLastModified;
  row.IsURLTryRangeGet = full.IsURLTryRangeGet;
  row.IsForbiddenRangeCheck = full.IsForbiddenRangeCheck;
  row.SkipRetry = full.SkipRetry;
  row.URLGetTimeoutSec = full.URLGetTimeoutSec;
  row.URLFastList = full.URLFastList;
  row.RetryCount = full.RetryCount;
  row.RetryInitialBackoffMs = full.RetryInitialBackoffMs;
  row.PrivateLinkMeta = full.PrivateLinkMeta;
  row.SecretAlgorithm = full.SecretAlgorithm;
  if (ser) {
    row.Source = ser->SourceSerialize();
    row.Target = ser->TargetSerialize();
    row.Extends = ser->ExtendsSerialize();
    row.Details = ser->DetailsSerialize();
    row.TimeBandwidths = ser->TimeBandwidthSerialize();
    row.ListState = ser->ListStateSerialize();
  }
  for (auto* f : {&row.Source, &row.Target}) {
    CONVOY_ASSIGN_OR_RETURN(*f, seal(*f));
  }
  CONVOY_ASSIGN_OR_RETURN(row.SecretKey, seal(full.SecretKey));

  Error err = retried([&]() -> Error {
    TaskRow r = row;
    CONVOY_TRY(dbProxy_->NewRequest(Background()).Table(model::MigrateTask::kTable).Create(TaskModel(), &r));
    row.ID = r.ID;
    return Error{};
  });
  if (err) {
    logging::Error("insert table failed: err=%s", err.Text());
    return err;
  }
  task->ID = row.ID;
  logging::Info("create task %s ok, id=%d", task->TaskName, task->ID);
  return {};
}

Error OrmClient::DeleteStatedMigrateTask(int64_t id, int64_t accountID, model::State state) {
  auto r = dbProxy_->NewRequest(Background())
               .Table(model::MigrateTask::kTable)
               .Where("id = ? and account_id = ? and task_state = ?", id, accountID, static_cast<int64_t>(state))
               .Delete(TaskModel());
  if (!r && !notFound(r.error())) {
    logging::Error("delete failed: accountID=%d id=%d state=%s err=%s", accountID, id, model::ToString(state),
                   r.error().Text());
    return r.error();
  }
  return {};
}

Result<bool> OrmClient::ExistMigrateTask(int64_t accountID, const std::string& taskName) {
  auto n = dbProxy_->NewRequest(Background())
               .Table(model::MigrateTask::kTable)
               .Where("account_id = ? and task_name = ?", accountID, taskName)
               .Count(&TaskModel());
  if (!n) {
    logging::Error("exist task failed: accountID=%d taskName=%s err=%s", accountID, taskName, n.error().Text());
    return Unexpected(n.error());
  }
  return *n > 0;
}

Result<std::vector<int64_t>> OrmClient::ListAccount() {
  auto rs = dbProxy_->NewRequest(Background())
                .Table(model::MigrateTask::kTable)
                .Distinct()
                .Select("account_id")
                .Scan(&TaskModel());
  if (!rs) {
    // The caller learns of the failure instead of seeing no accounts.
    logging::Error("list account failed, err = %s", rs.error().Text());
    return Unexpected(rs.error());
  }
  std::vector<int64_t> out;
  for (const auto& row : rs->rows)
    if (!row.empty()) out.push_back(sql::AsInt(row[0]));
  return out;
}

Result<std::vector<model::ArchiveTask>> OrmClient::ListArchiveTask(const Context& ctx,
                                                                   const std::vector<OrmOption>& opts) {
  std::vector<ArchiveRow> rows;
  Error err = retried([&]() -> Error {
    auto s = ApplyOptions(dbProxy_->NewRequest(ctx).Table(model::ArchiveTask::kTable), opts);
    return s.Find(ArchiveModel(), &rows);
  });
  if (err) {
    logging::Error("[ListArchiveTask]%s", err.Text());
    return Unexpected(err);
  }
  std::vector<model::ArchiveTask> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(FromArchiveRow(r));
  return out;
}

Result<std::vector<model::MigrateTask>> OrmClient::readTasks(const sql::Session& s, bool unquote) const {
  std::vector<TaskRow> rows;
  CONVOY_TRY(s.Find(TaskModel(), &rows));
  std::vector<model::MigrateTask> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    r.Source = open(r.Source);
    r.Target = open(r.Target);
    r.SecretKey = open(r.SecretKey);
    if (unquote) r.Marker = model::UnquoteString(r.Marker);
    out.push_back(FromTaskRow(r));
  }
  return out;
}

Result<std::vector<model::MigrateTask>> OrmClient::ListMigrateTask(const Context& ctx,
                                                                   const std::vector<OrmOption>& opts) {
  std::vector<model::MigrateTask> out;
  Error err = retried([&]() -> Error {
    auto s = ApplyOptions(dbProxy_->NewRequest(ctx).Table(model::MigrateTask::kTable), opts).Order("id DESC");
    CONVOY_ASSIGN_OR_RETURN(out, readTasks(s, true));
    return {};
  });
  if (err) {
    logging::Error("[ListMigrateTask]%s", err.Text());
    return Unexpected(err);
  }
  return out;
}

Result<std::vector<model::MigrateTask>> OrmClient::OpsListMigrateTask(const Context& ctx,
                                                                      const std::vector<OrmOption>& opts) {
  auto r = readTasks(ApplyOptions(dbProxy_->NewRequest(ctx).Table(model::MigrateTask::kTable), opts), false);
  if (!r) logging::Error("list tasks info failed, err = %s", r.error().Text());
  return r;
}

Error OrmClient::ModifyMigrateTask(int64_t accountID, int64_t id, const std::string& column, const sql::Value& value) {
  // The name reaches the statement's text: only declared columns pass.
  if (!IsTaskColumn(column)) {
    Error err = Errorf("%w: %q", ErrUnknownColumn, column);
    logging::Error("modify failed: accountID=%d id=%d key=%s err=%s", accountID, id, column, err.Text());
    return err;
  }
  sql::Value v = value;
  if (isSecretColumn(column)) {
    CONVOY_ASSIGN_OR_RETURN(std::string sealed, seal(sql::AsString(value)));
    v = sealed;
  }
  std::map<std::string, sql::Arg> cols{{column, sql::Arg(v)}, {"update_time", sql::Arg(nowText())}};
  auto s = dbProxy_->NewRequest(Background()).Table(model::MigrateTask::kTable);
  if (column == "progress_obj_ok" || column == "progress_byte_ok")
    s = s.Where("account_id = ? and id = ? and " + column + " < ?",
                std::vector<sql::Arg>{sql::Arg(accountID), sql::Arg(id), sql::Arg(value)});
  else
    s = s.Where("account_id = ? and id = ?", accountID, id);
  auto r = s.Updates(TaskModel(), cols);
  if (!r) {
    logging::Error("modify failed: accountID=%d id=%d key=%s err=%s", accountID, id, column, r.error().Text());
    return r.error();
  }
  return {};
}

Result<std::optional<model::MigrateTask>> OrmClient::queryOne(sql::Session s) const {
  CONVOY_ASSIGN_OR_RETURN(auto rows, readTasks(s.Limit(1), true));
  if (rows.empty()) return std::optional<model::MigrateTask>();
  return std::optional<model::MigrateTask>(std::move(rows.front()));
}

Result<std::optional<model::MigrateTask>> OrmClient::OpsQueryMigrateTask(const Context& ctx, int64_t id) {
  auto r = queryOne(dbProxy_->NewRequest(ctx).Table(model::MigrateTask::kTable).Where("id = ?", id));
  if (!r) logging::Error("query table failed: id=%d err=%s", id, r.error().Text());
  return r;
}

Result<std::optional<model::MigrateTask>> OrmClient::QueryMigrateTask(int64_t id, int64_t accountID) {
  auto r = queryOne(dbProxy_->NewRequest(Background())
                        .Table(model::MigrateTask::kTable)
                        .Where("id = ? and account_id = ?", id, accountID));
  if (!r) logging::Error("query table failed: accountID=%d id=%d err=%s", accountID, id, r.error().Text());
  return r;
}

Result<std::optional<model::MigrateTask>> OrmClient::QueryTaskByName(int64_t accountID, const std::string& taskName) {
  auto r = queryOne(dbProxy_->NewRequest(Background())
                        .Table(model::MigrateTask::kTable)
                        .Where("task_name = ? and account_id = ?", taskName, accountID));
  if (!r)
    logging::Error("query table failed: accountID=%d taskName=%s err=%s", accountID, taskName, r.error().Text());
  return r;
}

Result<model::ArchiveQueryResp> OrmClient::StatisticArchiveTasks(
    const Context& ctx, TimePoint begin, TimePoint end, int64_t limit,
    const std::vector<model::ArchiveGroupByField>& groupBy) {
  static const char* kGroupable[] = {"archive_type", "account_id", "src_type", "dst_region", "dst_bucket"};
  std::string fields;
  for (const auto& f : groupBy) {
    // Group-by names become SQL text: only the five known columns pass.
    if (std::find(std::begin(kGroupable), std::end(kGroupable), f) == std::end(kGroupable)) {
      Error err = Errorf("%w: %q", ErrUnknownColumn, f);
      logging::Error("[StatisticArchiveTask]statistic archive tasks failed, %s", err.Text());
      return Unexpected(err);
    }
    fields += "archive_task." + f + ", ";
  }
  fields += "SUM(obj_num) as total_obj_num, SUM(size) as total_size";
  const std::string table = model::ArchiveTask::kTable;
  std::string join = Sprintf(
      "right join (select max(archive_id) as id, task_id, task_name from %s group by task_id, task_name) as "
      "dist_rows on %s.archive_id=dist_rows.id",
      table, table);
  model::ArchiveQueryResp out;
  Error err = retried([&]() -> Error {
    out.clear();
    auto s = dbProxy_->NewRequest(ctx).Table(table).Select(fields).Joins(join);
    std::string group;
    for (const auto& f : groupBy) group += (group.empty() ? "" : ", ") + ("archive_task." + f);
    if (!group.empty()) s = s.Group(group);
    if (begin != TimePoint{}) s = s.Where("end_at >= ?", LocalDateTime(begin));
    if (end != TimePoint{}) s = s.Where("end_at <= ?", LocalDateTime(end));
    s = s.Order("total_size desc, total_obj_num desc");
    if (limit > 0) s = s.Limit(limit);
    CONVOY_ASSIGN_OR_RETURN(auto rs, s.Scan());
    for (const auto& row : rs.rows) {
      model::ArchiveQueryResult q;
      for (size_t i = 0; i < rs.columns.size() && i < row.size(); ++i) {
        const std::string& c = rs.columns[i];
        const sql::Value& v = row[i];
        if (c == "archive_type") {
          auto t = model::ScanArchiveType(common::DbCell(sql::AsString(v)));
          q.ArchiveType = t ? *t : model::ArchiveType::Unknown;
        } else if (c == "account_id") {
          q.AccountID = sql::AsInt(v);
        } else if (c == "src_type") {
          q.SrcType = common::ProtoVersionFromName(sql::AsString(v));
        } else if (c == "dst_region") {
          q.DstRegion = sql::AsString(v);
        } else if (c == "dst_bucket") {
          q.DstBucket = sql::AsString(v);
        } else if (c == "total_obj_num") {
          q.ObjNum = sql::AsInt(v);
        } else if (c == "total_size") {
          q.Size = sql::AsInt(v);
        }
      }
      out.push_back(std::move(q));
    }
    return {};
  });
  if (err) {
    logging::Error("[StatisticArchiveTask]statistic archive tasks failed, %s", err.Text());
    return Unexpected(err);
  }
  return out;
}

Error OrmClient::updateByName(model::MigrateTask* task, std::map<std::string, sql::Value> cols, const char* failMsg) {
  std::string now = nowText();
  cols["update_time"] = now;
  std::map<std::string, sql::Arg> args;
  for (auto& [k, v] : cols) args.emplace(k, sql::Arg(std::move(v)));
  Error err = retried([&]() -> Error {
    auto r = dbProxy_->NewRequest(Background())
                 .Table(model::MigrateTask::kTable)
                 .Where("account_id = ? and task_name = ?", task->AccountID, task->TaskName)
                 .Updates(TaskModel(), args);
    return r ? Error{} : r.error();
  });
  if (err) {
    if (failMsg) logging::Error(failMsg, task->AccountID, task->TaskName, err.Text());
    return err;
  }
  task->UpdateTime = now;
  return {};
}

namespace {

// The columns UpdateTaskProgress and UpdateTaskState both write.
std::map<std::string, sql::Value> progressColumns(const model::MigrateTask& t) {
  return {
      {"marker", QuoteToASCII(t.Marker)},
      {"trans_ok", t.TransOK},
      {"trans_failed", t.TransFailed},
      {"trans_bytes", t.TransBytes},
      {"inc_stage", int64_t{t.IncStage}},
      {"list_begin", t.ListBeginTime},
      {"list_end", t.ListEndTime},
      {"pack_index", t.PackIndex},
      {"trans_notExist", t.TransNotExist},
      {"trans_failed_bytes", t.TransFailedBytes},
      {"trans_notExist_bytes", t.TransNotExistBytes},
      {"trans_skip", t.TransSkip},
      {"trans_skip_bytes", t.TransSkipBytes},
      {"migrate_times", t.MigrateTimes},
      {"url_file_offset", t.UrlFileOffset},
      {"prefix_list_marker", t.PrefixListMarker},
      {"progress_obj_failed", t.ProgressObjFailed},
      {"progress_obj_failed_bytes", t.ProgressObjFailedBytes},
  };
}

}  // namespace

Error OrmClient::UpdateTaskProgress(model::MigrateTask* task, const model::Serializable* ser) {
  auto cols = progressColumns(*task);
  cols["task_state"] = static_cast<int64_t>(task->TaskState);
  cols["progress_obj_ok"] = task->ProgressObjOK;
  cols["progress_byte_ok"] = task->ProgressByteOK;
  if (ser) {
    cols["list_state"] = ser->ListStateSerialize();
    cols["filter_state"] = ser->FilterStateSerialize();
  }
  CONVOY_TRY(updateByName(task, std::move(cols), "update status failed: accountID=%d taskName=%s err=%s"));
  logging::Info("task %s update state %s, pack_index=%d marker=%s ok=%d bytes=%d", task->TaskName,
                model::ToString(task->TaskState), task->PackIndex, task->Marker, task->TransOK, task->TransBytes);
  return {};
}

Error OrmClient::UpdateTaskState(model::MigrateTask* task, const model::Serializable* ser, model::State state) {
  auto cols = progressColumns(*task);
  cols["task_state"] = static_cast<int64_t>(state);
  cols["progress_speed"] = std::string();
  if (ser) {
    cols["list_state"] = ser->ListStateSerialize();
    cols["filter_state"] = ser->FilterStateSerialize();
  }
  CONVOY_TRY(updateByName(task, std::move(cols), "update status failed: accountID=%d taskName=%s err=%s"));
  logging::Info("task %s update state %s, pack_index=%d marker=%s ok=%d bytes=%d", task->TaskName,
                model::ToString(state), task->PackIndex, task->Marker, task->TransOK, task->TransBytes);
  return {};
}

Error OrmClient::UpdateListState(model::MigrateTask* task, const model::Serializable* ser) {
  if (!ser) return Error::New("a serializer is required");
  return updateByName(task, {{"list_state", ser->ListStateSerialize()}},
                      "update list state failed: accountID=%d taskName=%s err=%s");
}

Error OrmClient::UpdateFilterState(model::MigrateTask* task, const model::Serializable* ser) {
  if (!ser) return Error::New("a serializer is required");
  return updateByName(task,
                      {{"filter_state", ser->FilterStateSerialize()},
                       {"trans_skip", task->TransSkip},
                       {"trans_skip_bytes", task->TransSkipBytes}},
                      "update filter state failed: accountID=%d taskName=%s err=%s");
}

Error OrmClient::UpdateMigrateTask(int64_t accountID, const std::string& taskName,
                                   const std::map<std::string, sql::Value>* kv) {
  if (!kv) return ErrNilKvMap;
  std::map<std::string, sql::Arg> args;
  for (const auto& [k, v] : *kv) {
    if (!IsTaskColumn(k)) {
      Error err = Errorf("%w: %q", ErrUnknownColumn, k);
      logging::Error("%s", err.Text());
      return err;
    }
    if (isSecretColumn(k)) {
      CONVOY_ASSIGN_OR_RETURN(std::string sealed, seal(sql::AsString(v)));
      args.emplace(k, sql::Arg(sealed));
    } else {
      args.emplace(k, sql::Arg(v));
    }
  }
  Error err = retried([&]() -> Error {
    auto r = dbProxy_->NewRequest(Background())
                 .Table(model::MigrateTask::kTable)
                 .Where("account_id = ? and task_name = ?", accountID, taskName)
                 .Updates(TaskModel(), args);
    return r ? Error{} : r.error();
  });
  if (err) logging::Error("%s", err.Text());
  return err;
}

}  // namespace convoy::server::db
