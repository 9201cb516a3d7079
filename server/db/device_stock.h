// The device stock of service mode: stock devices, disks bound to accounts
// and the dimensions by which devices are described, with the lending of
// devices to offline-migration orders and their return.
//
//   CONVOY_TRY(db::InitDeviceStockOPInstanceServer());
//   auto serials = db::DeviceStockOPInstance()->LendDevice(orderID, account, &info);
//   if (!serials && Is(serials.error(), common::ErrDeviceNotEnough)) ...
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/mysql/orm_proxy.h"
#include "server/db/orm_client.h"

namespace convoy::server::db {

// The devices wanted or counted per specification of one device type.
struct DeviceCount {
  std::string SpecificationsLabel;
  std::string SpecificationsName;  // the specifications stored in device rows
  int32_t Remain = 0;              // when lending: the number wanted
};
struct DeviceInfo {
  std::string DeviceTypeLabel;
  std::string DeviceTypeName;  // the device type stored in device rows
  std::vector<DeviceCount> DeviceCounts;
};

// The standard record columns: id, created_at, updated_at, deleted_at
// (set instead of removing a soft-deleted row).
#define CONVOY_STOCK_RECORD_FIELDS \
  uint64_t ID = 0;                 \
  std::string CreatedAt;           \
  std::string UpdatedAt;           \
  std::optional<std::string> DeletedAt;

struct DeviceProfile {
  CONVOY_STOCK_RECORD_FIELDS
  std::string SerialNumber;
  std::string DeviceType;
  std::string Region;
  std::string Specifications;
  std::string Status;  // "1" available, "0" lent
  std::string OrderID;
  int64_t AccountID = 0;
};

struct UserDevBind {
  CONVOY_STOCK_RECORD_FIELDS
  std::string SerialNumber;
  int64_t AccountID = 0;
  std::string DiskSpec;
  bool ISOrvDisk = false;
};

struct DimensionOption {
  std::string OptionName;   // option_name
  std::string OptionLabel;  // option_label
};

struct DeviceDimension {
  CONVOY_STOCK_RECORD_FIELDS
  int64_t DimensionOrder = 0;
  std::string DimensionName;
  std::string Options;  // JSON of the list of DimensionOption
  bool MustChoose = false;
  bool Visible = false;
};

// The JSON text of a list of options.
std::string DimensionOptionsJSON(const std::vector<DimensionOption>& opts);

struct ListDevInput {
  int32_t Offset = 0;
  int32_t Limit = 0;
  std::optional<std::string> DeviceType, Region, Specifications, Status, OrderID;
};

struct ListDevBindInput {
  int32_t Offset = 0;
  int32_t Limit = 0;
  std::optional<std::string> SN;
  std::optional<int64_t> AccountID;
};

extern const Error ErrDeviceInfoNil;  // "device info is nil"
extern const Error ErrInputNil;       // "input can't be nil"

class OrmDiskStockOP {
 public:
  explicit OrmDiskStockOP(std::shared_ptr<mysql::DBProxy> proxy) : DbProxy(std::move(proxy)) {}

  int64_t CountDevice(const std::string& deviceType, const std::string& specifications);
  Result<int64_t> CountDeviceByAccount(int64_t accountID);
  Error CreateDeviceDimension(DeviceDimension* dim);
  Error CreateDeviceProfile(DeviceProfile* dev);
  Error DeleteDevBind(const std::string& serialNumber);
  Error DeleteDeviceDimension(uint64_t id);
  Error DeleteDeviceProfile(uint64_t id);
  bool ExistSpec(const std::string& deviceType, const std::string& specifications);
  Error InsertOrUpdateDevBind(UserDevBind* bind);
  Result<std::vector<std::string>> LendDevice(const std::string& orderID, int64_t accountID, const DeviceInfo* info);
  Result<std::pair<std::vector<UserDevBind>, int32_t>> ListDevBind(const ListDevBindInput* in);
  Result<std::pair<std::vector<DeviceDimension>, int64_t>> ListDeviceDimension(int64_t offset, int64_t limit);
  Result<std::pair<std::vector<DeviceProfile>, int64_t>> ListDeviceProfile(const ListDevInput* in);
  Result<DeviceDimension> QueryDeviceDimensionBYName(const std::string& name);
  Result<DeviceProfile> QueryDeviceProfile(uint64_t id);
  Result<UserDevBind> QueryUserDevBind(const std::string& serialNumber);
  Error ReturnDeviceByOrderID(const std::string& orderID);
  Error UpdateDeviceDimension(uint64_t id, const std::map<std::string, sql::Value>* kv);
  Error UpdateDeviceProfile(uint64_t id, const std::map<std::string, sql::Value>* kv);

  std::shared_ptr<mysql::DBProxy> DbProxy;

 private:
  std::mutex mu_;
};

// Creates or extends the three tables, in order.
Error InitDeviceStockTables(const mysql::DBProxy& proxy, config::Edition edition);
// Seeds the five default dimensions; failures are left to the operation's log.
void SeedDefaultDimensions(OrmDiskStockOP* op);

// The process-wide instance; nullptr before InitDeviceStockOPInstanceServer.
OrmDiskStockOP* DeviceStockOPInstance();
// Opens the stock on the store's database, publishes the instance, brings
// the tables up to date and seeds the default dimensions.
Error InitDeviceStockOPInstanceServer(const StoreOptions& opts);
Error InitDeviceStockOPInstanceServer();

}  // namespace convoy::server::db
