#include "server/db/device_stock.h"

#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "lib/logging/log.h"
#include "lib/platform/sql/dsn.h"

namespace convoy::server::db {

const Error ErrDeviceInfoNil = Error::New("device info is nil");
const Error ErrInputNil = Error::New("input can't be nil");

namespace {

constexpr int64_t kLendPage = 1000;

template <typename T>
sql::Model<T> stockModel(const std::string& table) {
  sql::Model<T> m(table);
  m.Table(table)
      .Col("id", &T::ID, {.primary = true, .autoIncrement = true})
      .Col("created_at", &T::CreatedAt, {.kind = sql::Kind::Time, .autoCreateTime = true})
      .Col("updated_at", &T::UpdatedAt, {.kind = sql::Kind::Time, .autoUpdateTime = true})
      .Col("deleted_at", &T::DeletedAt, {.kind = sql::Kind::Time})
      .Index("idx_" + table + "_deleted_at", {"deleted_at"});
  return m;
}

const sql::Model<DeviceProfile>& profileModel() {
  static const auto m = [] {
    auto m = stockModel<DeviceProfile>("device_profile");
    m.Col("serial_number", &DeviceProfile::SerialNumber, {.unique = true})
        .Col("device_type", &DeviceProfile::DeviceType)
        .Col("region", &DeviceProfile::Region)
        .Col("specifications", &DeviceProfile::Specifications)
        .Col("status", &DeviceProfile::Status)
        .Col("order_id", &DeviceProfile::OrderID)
        .Col("account_id", &DeviceProfile::AccountID)
        .Index("idx_device_profile_account_id", {"account_id"});
    return m;
  }();
  return m;
}

const sql::Model<UserDevBind>& bindModel() {
  static const auto m = [] {
    auto m = stockModel<UserDevBind>("user_dev_bind");
    m.Col("serial_number", &UserDevBind::SerialNumber, {.size = 200})
        .Col("account_id", &UserDevBind::AccountID)
        .Col("disk_spec", &UserDevBind::DiskSpec)
        .Col("is_orv_disk", &UserDevBind::ISOrvDisk)
        .Index("idx_user_dev_bind_serial_number", {"serial_number"}, true);
    return m;
  }();
  return m;
}

const sql::Model<DeviceDimension>& dimensionModel() {
  static const auto m = [] {
    auto m = stockModel<DeviceDimension>("device_dimension");
    m.Col("dimension_order", &DeviceDimension::DimensionOrder, {.unique = true})
        .Col("dimension_name", &DeviceDimension::DimensionName, {.unique = true})
        .Col("options", &DeviceDimension::Options)
        .Col("must_choose", &DeviceDimension::MustChoose)
        .Col("visible", &DeviceDimension::Visible);
    return m;
  }();
  return m;
}

bool notFound(const Error& e) { return Is(e, sql::ErrRecordNotFound); }

// Caller-given column names reach the statement text: only declared ones pass.
Error checkColumns(const sql::ModelBase& m, const std::map<std::string, sql::Value>& kv,
                   std::map<std::string, sql::Arg>* out) {
  for (const auto& [k, v] : kv) {
    if (!m.Find(k) || k == "id") return Errorf("%w: %q", ErrUnknownColumn, k);
    out->emplace(k, sql::Arg(v));
  }
  return {};
}

std::mutex& instanceMu() {
  static std::mutex mu;
  return mu;
}
std::unique_ptr<OrmDiskStockOP>& instanceSlot() {
  static std::unique_ptr<OrmDiskStockOP> p;
  return p;
}

}  // namespace

std::string DimensionOptionsJSON(const std::vector<DimensionOption>& opts) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& o : opts) arr.push_back({{"option_name", o.OptionName}, {"option_label", o.OptionLabel}});
  return arr.dump();
}

int64_t OrmDiskStockOP::CountDevice(const std::string& deviceType, const std::string& specifications) {
  auto n = DbProxy->NewRequest(Background())
               .Table("device_profile")
               .Where("device_type = ? and specifications = ? and status = 1", deviceType, specifications)
               .Count(&profileModel());
  if (!n) {
    logging::Error("count device failed, err = %s", n.error().Text());
    return 0;
  }
  return *n;
}

Result<int64_t> OrmDiskStockOP::CountDeviceByAccount(int64_t accountID) {
  auto n = DbProxy->NewRequest(Background())
               .Table("device_profile")
               .Where("account_id = ? and status = 0", accountID)
               .Count(&profileModel());
  if (!n) {
    logging::Error("count device by account failed, err = %s", n.error().Text());
    return Unexpected(n.error());
  }
  return *n;
}

Error OrmDiskStockOP::CreateDeviceDimension(DeviceDimension* dim) {
  if (!dim) return ErrInputNil;
  auto s = DbProxy->NewRequest(Background()).Table("device_dimension");
  DeviceDimension found;
  Error err = s.Where("dimension_name = ?", dim->DimensionName).First(dimensionModel(), &found);
  if (!err) {
    *dim = found;
    return {};
  }
  if (notFound(err)) err = s.Create(dimensionModel(), dim);
  if (err) logging::Error("create disk dimension failed, err = %s", err.Text());
  return err;
}

Error OrmDiskStockOP::CreateDeviceProfile(DeviceProfile* dev) {
  if (!dev) {
    logging::Error("%s", ErrInputNil.Text());
    return ErrInputNil;
  }
  Error err = DbProxy->NewRequest(Background()).Table("device_profile").Create(profileModel(), dev);
  if (err) logging::Error("create disk profile failed, err = %s", err.Text());
  return err;
}

Error OrmDiskStockOP::DeleteDevBind(const std::string& serialNumber) {
  auto r = DbProxy->NewRequest(Background())
               .Table("user_dev_bind")
               .Unscoped()
               .Where("serial_number = ?", serialNumber)
               .Delete(bindModel());
  if (!r) {
    logging::Error("delete dev bind failed, err = %s", r.error().Text());
    return r.error();
  }
  return {};
}

Error OrmDiskStockOP::DeleteDeviceDimension(uint64_t id) {
  auto r = DbProxy->NewRequest(Background()).Table("device_dimension").Where("id = ?", id).Delete(dimensionModel());
  if (!r) {
    logging::Error("delete disk dimension failed, err = %s", r.error().Text());
    return r.error();
  }
  return {};
}

Error OrmDiskStockOP::DeleteDeviceProfile(uint64_t id) {
  std::lock_guard lk(mu_);
  auto r = DbProxy->NewRequest(Background())
               .Table("device_profile")
               .Unscoped()
               .Where("id = ?", id)
               .Delete(profileModel());
  if (!r) {
    logging::Error("delete disk profile failed, err = %s", r.error().Text());
    return r.error();
  }
  return {};
}

bool OrmDiskStockOP::ExistSpec(const std::string& deviceType, const std::string& specifications) {
  auto n = DbProxy->NewRequest(Background())
               .Table("device_profile")
               .Where("device_type = ? and specifications = ?", deviceType, specifications)
               .Count(&profileModel());
  if (!n) {
    logging::Error("exist spec failed, err = %s", n.error().Text());
    return false;
  }
  return *n > 0;
}

Error OrmDiskStockOP::InsertOrUpdateDevBind(UserDevBind* bind) {
  if (!bind) return ErrInputNil;
  return DbProxy->NewRequest(Background())
      .Table("user_dev_bind")
      .Upsert(bindModel(), bind, {"serial_number"}, {"account_id", "disk_spec", "is_orv_disk"});
}

Result<std::vector<std::string>> OrmDiskStockOP::LendDevice(const std::string& orderID, int64_t accountID,
                                                            const DeviceInfo* info) {
  if (!info || info->DeviceCounts.empty()) {
    logging::Error("device info is nil or len of dev counts is 0");
    return Unexpected(ErrDeviceInfoNil);
  }
  for (const auto& c : info->DeviceCounts)
    if (c.Remain < 0) return Unexpected(Errorf("invalid wanted count %d of %s", c.Remain, c.SpecificationsName));
  std::lock_guard lk(mu_);
  std::vector<std::string> serials;
  // One transaction selects the available rows with locks and marks them, so
  // no two lendings (in any process) get the same device.
  Error err = DbProxy->NewRequest(Background()).Transaction([&](sql::Session& tx) -> Error {
    serials.clear();
    for (const auto& c : info->DeviceCounts) {
      auto n = tx.Table("device_profile")
                   .Where("device_type = ? and specifications = ? and status = 1", info->DeviceTypeName,
                          c.SpecificationsName)
                   .Count(&profileModel());
      if (!n) return n.error();
      if (*n < c.Remain) {
        logging::Error("%s %s need %d, only remain %d", info->DeviceTypeName, c.SpecificationsName, c.Remain, *n);
        return common::ErrDeviceNotEnough;
      }
    }
    std::vector<uint64_t> ids;
    for (const auto& c : info->DeviceCounts) {
      std::vector<DeviceProfile> got;
      for (int64_t off = 0; static_cast<int64_t>(got.size()) < c.Remain; off += kLendPage) {
        std::vector<DeviceProfile> page;
        Error e = tx.Table("device_profile")
                      .Where("device_type = ? and specifications = ? and status = ?", info->DeviceTypeName,
                             c.SpecificationsName, std::string("1"))
                      .Order("id")
                      .Offset(off)
                      .Limit(kLendPage)
                      .ForUpdate()
                      .Find(profileModel(), &page);
        if (e) {
          logging::Error("lend dev failed, err = %s", e.Text());
          return e;
        }
        got.insert(got.end(), page.begin(), page.end());
        if (static_cast<int64_t>(page.size()) < kLendPage) break;
      }
      if (static_cast<int64_t>(got.size()) < c.Remain) {
        logging::Error("dev not enough");
        return common::ErrDeviceNotEnough;
      }
      for (int32_t i = 0; i < c.Remain; ++i) {
        ids.push_back(got[i].ID);
        serials.push_back(got[i].SerialNumber);
      }
    }
    if (ids.empty()) return {};
    auto r = tx.Table("device_profile")
                 .Where("id IN ?", std::vector<sql::Arg>{sql::Arg(ids)})
                 .Updates(profileModel(), {{"status", sql::Arg(std::string("0"))},
                                           {"order_id", sql::Arg(orderID)},
                                           {"account_id", sql::Arg(accountID)}});
    if (!r) {
      logging::Error("updates dev failed, err = %s", r.error().Text());
      return r.error();
    }
    return {};
  });
  if (err) return Unexpected(err);
  return serials;
}

Result<std::pair<std::vector<UserDevBind>, int32_t>> OrmDiskStockOP::ListDevBind(const ListDevBindInput* in) {
  if (!in) {
    Error err = Error::New("list dev bind input can't be nil");
    logging::Error("%s", err.Text());
    return Unexpected(err);
  }
  auto s = DbProxy->NewRequest(Background()).Table("user_dev_bind");
  if (in->AccountID) s = s.Where("account_id = ?", *in->AccountID);
  if (in->SN) s = s.Where("serial_number = ?", *in->SN);
  auto n = s.Count(&bindModel());
  if (!n) {
    logging::Error("list dev bind failed, err = %s", n.error().Text());
    return Unexpected(n.error());
  }
  std::vector<UserDevBind> out;
  if (auto err = s.Offset(in->Offset).Limit(in->Limit).Find(bindModel(), &out); err) {
    logging::Error("list dev bind failed, err = %s", err.Text());
    return Unexpected(err);
  }
  return std::make_pair(std::move(out), static_cast<int32_t>(*n));
}

Result<std::pair<std::vector<DeviceDimension>, int64_t>> OrmDiskStockOP::ListDeviceDimension(int64_t offset,
                                                                                           int64_t limit) {
  auto s = DbProxy->NewRequest(Background()).Table("device_dimension");
  // The total counts the dimensions a page can show: soft-deleted ones are left out.
  auto n = s.Count(&dimensionModel());
  if (!n) {
    logging::Error("count disk dimensions failed, err = %s", n.error().Text());
    return Unexpected(n.error());
  }
  std::vector<DeviceDimension> out;
  if (auto err = s.Offset(offset).Limit(limit).Find(dimensionModel(), &out); err) {
    logging::Error("list disk dimensions failed, err = %s", err.Text());
    return Unexpected(err);
  }
  return std::make_pair(std::move(out), *n);
}

Result<std::pair<std::vector<DeviceProfile>, int64_t>> OrmDiskStockOP::ListDeviceProfile(const ListDevInput* in) {
  if (!in) return Unexpected(ErrInputNil);
  auto s = DbProxy->NewRequest(Background()).Table("device_profile");
  if (in->DeviceType) s = s.Where("device_type = ?", *in->DeviceType);
  if (in->Region) s = s.Where("region = ?", *in->Region);
  if (in->Specifications) s = s.Where("specifications = ?", *in->Specifications);
  if (in->Status) s = s.Where("status = ?", *in->Status);
  if (in->OrderID) s = s.Where("order_id = ?", *in->OrderID);
  auto n = s.Count(&profileModel());
  std::vector<DeviceProfile> out;
  if (auto err = s.Offset(in->Offset).Limit(in->Limit).Find(profileModel(), &out); err) {
    logging::Error("list device profile info failed, err = %s", err.Text());
    return Unexpected(err);
  }
  return std::make_pair(std::move(out), n ? *n : int64_t{0});
}

Result<DeviceDimension> OrmDiskStockOP::QueryDeviceDimensionBYName(const std::string& name) {
  std::vector<DeviceDimension> rows;
  auto err = DbProxy->NewRequest(Background())
                 .Table("device_dimension")
                 .Where("dimension_name = ?", name)
                 .Limit(1)
                 .Find(dimensionModel(), &rows);
  if (err) {
    logging::Error("query disk dimension failed, err = %s", err.Text());
    return Unexpected(err);
  }
  return rows.empty() ? DeviceDimension{} : rows.front();
}

Result<DeviceProfile> OrmDiskStockOP::QueryDeviceProfile(uint64_t id) {
  std::vector<DeviceProfile> rows;
  auto err =
      DbProxy->NewRequest(Background()).Table("device_profile").Where("id = ?", id).Limit(1).Find(profileModel(), &rows);
  if (err) {
    logging::Error("query device failed, err = %s", err.Text());
    return Unexpected(err);
  }
  return rows.empty() ? DeviceProfile{} : rows.front();
}

Result<UserDevBind> OrmDiskStockOP::QueryUserDevBind(const std::string& serialNumber) {
  UserDevBind b;
  auto err = DbProxy->NewRequest(Background())
                 .Table("user_dev_bind")
                 .Where("serial_number = ?", serialNumber)
                 .First(bindModel(), &b);
  if (err) {
    logging::Info("query user dev bind failed, err = %s", err.Text());
    return Unexpected(err);
  }
  return b;
}

Error OrmDiskStockOP::ReturnDeviceByOrderID(const std::string& orderID) {
  std::lock_guard lk(mu_);
  auto r = DbProxy->NewRequest(Background())
               .Table("device_profile")
               .Where("order_id = ?", orderID)
               .Updates(profileModel(), {{"status", sql::Arg(std::string("1"))}});
  if (!r) {
    logging::Error("updates dev failed, err = %s", r.error().Text());
    return r.error();
  }
  return {};
}

Error OrmDiskStockOP::UpdateDeviceDimension(uint64_t id, const std::map<std::string, sql::Value>* kv) {
  if (!kv) return ErrNilKvMap;
  std::map<std::string, sql::Arg> cols;
  Error err = checkColumns(dimensionModel(), *kv, &cols);
  if (!err) {
    auto r = DbProxy->NewRequest(Background()).Table("device_dimension").Where("id =  ?", id).Updates(dimensionModel(), cols);
    if (!r) err = r.error();
  }
  if (err) logging::Error("update disk dimension failed, err = %s", err.Text());
  return err;
}

Error OrmDiskStockOP::UpdateDeviceProfile(uint64_t id, const std::map<std::string, sql::Value>* kv) {
  if (!kv) return ErrNilKvMap;
  std::map<std::string, sql::Arg> cols;
  Error err = checkColumns(profileModel(), *kv, &cols);
  if (!err) {
    std::lock_guard lk(mu_);
    auto r = DbProxy->NewRequest(Background()).Table("device_profile").Where("id =  ?", id).Updates(profileModel(), cols);
    if (!r) err = r.error();
  }
  if (err) logging::Error("update disk profile failed, err = %s", err.Text());
  return err;
}

Error InitDeviceStockTables(const mysql::DBProxy& proxy, config::Edition edition) {
  std::string tableOpts = edition == config::Edition::kService ? kMysqlTableOptions : "";
  for (const sql::ModelBase* m : {static_cast<const sql::ModelBase*>(&profileModel()),
                                  static_cast<const sql::ModelBase*>(&bindModel()),
                                  static_cast<const sql::ModelBase*>(&dimensionModel())}) {
    if (auto err = proxy.NewRequest(Background()).TableOptions(tableOpts).Table(m->FixedTable()).AutoMigrate(*m); err) {
      logging::Error("create table failed: err=%s", err.Text());
      return err;
    }
  }
  return {};
}

void SeedDefaultDimensions(OrmDiskStockOP* op) {
  struct Seed {
    int64_t order;
    const char* name;
    std::vector<DimensionOption> options;
  };
  const Seed seeds[] = {
      {0, "SerialNumber", {{"*", "*"}}},
      {1, "DeviceType", {{"disk", "硬盘"}}},
      {2, "Region", {{"cn-beijing", "北京"}}},
      {3, "Specifications", {{"1", "1.2TB"}}},
      {4, "Status", {{"0", "不可用"}, {"1", "可用"}}},
  };
  for (const auto& s : seeds) {
    DeviceDimension d;
    d.DimensionOrder = s.order;
    d.DimensionName = s.name;
    d.Options = DimensionOptionsJSON(s.options);
    d.MustChoose = true;
    d.Visible = true;
    (void)op->CreateDeviceDimension(&d);
  }
}

OrmDiskStockOP* DeviceStockOPInstance() {
  std::lock_guard lk(instanceMu());
  return instanceSlot().get();
}

Error InitDeviceStockOPInstanceServer(const StoreOptions& opts) {
  std::shared_ptr<mysql::DBProxy> proxy;
  if (opts.edition == config::Edition::kService) {
    auto p = mysql::POpen("mysql", opts.dsn, {});
    if (!p) {
      logging::Error("connect db failed: err=%s, dsn=%s", p.error().Text(), sql::RedactDSN(opts.dsn));
      return p.error();
    }
    proxy = *p;
  } else {
    // Only tests open the stock on the tool's SQLite file.
    CONVOY_ASSIGN_OR_RETURN(proxy, ConnProxy(opts));
  }
  proxy->SetConnMaxLifetime(std::chrono::hours(7)).SetMaxIdleConns(10).SetMaxOpenConns(100);
  OrmDiskStockOP* op;
  {
    std::lock_guard lk(instanceMu());
    // A replaced instance may still be in a caller's hands: keep it alive.
    static std::vector<std::unique_ptr<OrmDiskStockOP>> retired;
    if (instanceSlot()) retired.push_back(std::move(instanceSlot()));
    instanceSlot() = std::make_unique<OrmDiskStockOP>(proxy);
    op = instanceSlot().get();
  }
  CONVOY_TRY(InitDeviceStockTables(*proxy, opts.edition));
  SeedDefaultDimensions(op);
  return {};
}

Error InitDeviceStockOPInstanceServer() { return InitDeviceStockOPInstanceServer(DefaultStoreOptions()); }

}  // namespace convoy::server::db
