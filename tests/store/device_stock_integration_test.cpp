// The device stock on both backends: the dimensions and their seeding, the
// device and binding operations, lending and returning, and two processes
// lending from one stock at the same time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/errors.h"
#include "server/db/device_stock.h"
#include "tests/harness/process.h"
#include "tests/store/store_backend.h"

namespace convoy::tests {
namespace {

using namespace server::db;

// Adds `n` available devices of a specification with serials prefix-0 ... prefix-(n-1).
void addDevices(OrmDiskStockOP* op, const std::string& spec, const std::string& prefix, int n, bool viaSQL,
                const StoreBackend& b) {
  if (!viaSQL) {
    for (int i = 0; i < n; ++i) {
      DeviceProfile d;
      d.SerialNumber = prefix + std::to_string(i);
      d.DeviceType = "disk";
      d.Region = "cn-beijing";
      d.Specifications = spec;
      d.Status = "1";
      ASSERT_FALSE(op->CreateDeviceProfile(&d));
    }
    return;
  }
  // Large stocks in batches of one statement each.
  for (int i = 0; i < n; i += 500) {
    std::string q =
        "INSERT INTO device_profile (created_at, updated_at, serial_number, device_type, region, specifications, "
        "status, order_id, account_id) VALUES ";
    for (int k = i; k < std::min(n, i + 500); ++k)
      q += (k > i ? "," : "") + std::string("('2024-01-01 00:00:00','2024-01-01 00:00:00','") + prefix +
           std::to_string(k) + "','disk','cn-beijing','" + spec + "','1','',0)";
    ASSERT_FALSE(b.Exec(q));
  }
}

DeviceInfo want(const std::vector<std::pair<std::string, int32_t>>& specs) {
  DeviceInfo info{"硬盘", "disk", {}};
  for (const auto& [s, n] : specs) info.DeviceCounts.push_back({s, s, n});
  return info;
}

class DeviceStock : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto b = StoreBackend::Start(GetParam());
    ASSERT_TRUE(b) << b.error().Text();
    backend = std::move(*b);
    // The task store opens first and makes the database.
    ASSERT_TRUE(OpenDBOrm(backend->opts));
    ASSERT_FALSE(InitDeviceStockOPInstanceServer(backend->opts));
    op = DeviceStockOPInstance();
    ASSERT_NE(op, nullptr);
  }
  int64_t count(const std::string& q) {
    auto rs = backend->Raw(q);
    EXPECT_TRUE(rs) << rs.error().Text();
    return rs && !rs->rows.empty() ? sql::AsInt(rs->rows[0][0]) : -1;
  }
  std::unique_ptr<StoreBackend> backend;
  OrmDiskStockOP* op = nullptr;
};

TEST_P(DeviceStock, DimensionsSeededOnceAndSoftDeleted) {
  auto first = op->ListDeviceDimension(0, 10);
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_EQ(first->first.size(), 5u);
  EXPECT_EQ(first->second, 5);
  auto status = *op->QueryDeviceDimensionBYName("Status");
  EXPECT_EQ(status.DimensionOrder, 4);
  EXPECT_EQ(status.Options,
            R"([{"option_name":"0","option_label":"不可用"},{"option_name":"1","option_label":"可用"}])");
  EXPECT_TRUE(status.MustChoose && status.Visible);

  // A second start finds all five by name.
  ASSERT_FALSE(InitDeviceStockOPInstanceServer(backend->opts));
  op = DeviceStockOPInstance();
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_dimension"), 5);

  ASSERT_FALSE(op->DeleteDeviceDimension(status.ID));
  EXPECT_EQ(op->QueryDeviceDimensionBYName("Status")->ID, 0u);  // not found: empty record
  auto after = *op->ListDeviceDimension(0, 10);
  EXPECT_EQ(after.first.size(), 4u);
  EXPECT_EQ(after.second, 4);  // the total counts live dimensions only
  // Seeding the deleted one again fails on its unique name; the start goes on.
  EXPECT_FALSE(InitDeviceStockOPInstanceServer(backend->opts));
  op = DeviceStockOPInstance();
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_dimension"), 5);

  std::map<std::string, sql::Value> bad{{"visible = 0, dimension_name", std::string("x")}};
  EXPECT_TRUE(Is(op->UpdateDeviceDimension(1, &bad), ErrUnknownColumn));
  EXPECT_EQ(op->UpdateDeviceDimension(1, nullptr).Text(), "the kvMap can't be nil");
  std::map<std::string, sql::Value> ok{{"visible", int64_t{0}}};
  ASSERT_FALSE(op->UpdateDeviceDimension(first->first[0].ID, &ok));
  EXPECT_FALSE(op->QueryDeviceDimensionBYName(first->first[0].DimensionName)->Visible);
}

TEST_P(DeviceStock, ProfilesAndBindings) {
  addDevices(op, "1", "SN-", 3, false, *backend);
  EXPECT_EQ(op->CountDevice("disk", "1"), 3);
  EXPECT_TRUE(op->ExistSpec("disk", "1"));
  EXPECT_FALSE(op->ExistSpec("disk", "2"));
  EXPECT_EQ(op->QueryDeviceProfile(999999)->ID, 0u);
  ListDevInput in;
  in.Limit = 2;
  in.Status = "1";
  auto page = op->ListDeviceProfile(&in);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->first.size(), 2u);
  EXPECT_EQ(page->second, 3);
  EXPECT_FALSE(op->ListDeviceProfile(nullptr));

  uint64_t id = page->first[0].ID;
  std::map<std::string, sql::Value> bad{{"status = '0' WHERE 1=1 --", std::string("x")}};
  EXPECT_TRUE(Is(op->UpdateDeviceProfile(id, &bad), ErrUnknownColumn));
  EXPECT_EQ(op->UpdateDeviceProfile(id, nullptr).Text(), "the kvMap can't be nil");
  std::map<std::string, sql::Value> region{{"region", std::string("cn-shanghai")}};
  ASSERT_FALSE(op->UpdateDeviceProfile(id, &region));
  EXPECT_EQ(op->QueryDeviceProfile(id)->Region, "cn-shanghai");
  ASSERT_FALSE(op->DeleteDeviceProfile(id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_profile"), 2);  // gone for good

  EXPECT_TRUE(sql::ErrRecordNotFound == op->QueryUserDevBind("SN-X").error() ||
              Is(op->QueryUserDevBind("SN-X").error(), sql::ErrRecordNotFound));
  UserDevBind b;
  b.SerialNumber = "SN-X";
  b.AccountID = 1;
  b.DiskSpec = "1";
  ASSERT_FALSE(op->InsertOrUpdateDevBind(&b));
  auto first = *op->QueryUserDevBind("SN-X");
  UserDevBind again;
  again.SerialNumber = "SN-X";
  again.AccountID = 2;
  again.DiskSpec = "2";
  again.ISOrvDisk = true;
  ASSERT_FALSE(op->InsertOrUpdateDevBind(&again));
  auto second = *op->QueryUserDevBind("SN-X");
  EXPECT_EQ(second.ID, first.ID);
  EXPECT_EQ(second.CreatedAt, first.CreatedAt);
  EXPECT_EQ(second.AccountID, 2);
  EXPECT_TRUE(second.ISOrvDisk);
  ListDevBindInput bi;
  bi.Limit = 10;
  bi.AccountID = 2;
  auto binds = op->ListDevBind(&bi);
  ASSERT_TRUE(binds);
  EXPECT_EQ(binds->second, 1);
  EXPECT_EQ(op->ListDevBind(nullptr).error().Text(), "list dev bind input can't be nil");
  ASSERT_FALSE(op->DeleteDevBind("SN-X"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_dev_bind"), 0);
}

TEST_P(DeviceStock, LendingAndReturning) {
  addDevices(op, "1", "A-", 2000, true, *backend);
  addDevices(op, "2", "B-", 2, false, *backend);

  EXPECT_EQ(op->LendDevice("o0", 1, nullptr).error().Text(), "device info is nil");
  DeviceInfo empty = want({});
  EXPECT_TRUE(Is(op->LendDevice("o0", 1, &empty).error(), ErrDeviceInfoNil));
  DeviceInfo negative = want({{"1", -1}});
  EXPECT_FALSE(op->LendDevice("o0", 1, &negative));
  DeviceInfo tooMany = want({{"1", 5}, {"2", 3}});
  auto r = op->LendDevice("o0", 1, &tooMany);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), common::ErrDeviceNotEnough));
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_profile WHERE status = '0'"), 0);

  DeviceInfo big = want({{"1", 1500}, {"2", 0}});
  auto lent = op->LendDevice("order-1", 77, &big);
  ASSERT_TRUE(lent) << lent.error().Text();
  ASSERT_EQ(lent->size(), 1500u);
  EXPECT_EQ(lent->front(), "A-0");  // in the order read
  EXPECT_EQ(lent->back(), "A-1499");
  EXPECT_EQ(*op->CountDeviceByAccount(77), 1500);
  EXPECT_EQ(op->CountDevice("disk", "1"), 500);

  ASSERT_FALSE(op->ReturnDeviceByOrderID("order-1"));
  EXPECT_EQ(*op->CountDeviceByAccount(77), 0);
  EXPECT_EQ(op->CountDevice("disk", "1"), 2000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_profile WHERE order_id = 'order-1' AND account_id = 77"), 1500);
}

// Run as a child by ConcurrentLendingAcrossProcesses: lends from the stock
// named by the environment and prints each serial number it got.
TEST(DeviceLendChild, Run) {
  const char* mode = std::getenv("CONVOY_LEND_CHILD");
  if (!mode) return;  // only as a child of ConcurrentLendingAcrossProcesses
  StoreOptions o;
  o.edition = std::string(mode) == "sqlite" ? server::config::Edition::kTool : server::config::Edition::kService;
  o.workDir = std::getenv("CONVOY_LEND_WORKDIR");
  o.dsn = std::getenv("CONVOY_LEND_DSN");
  ASSERT_FALSE(InitDeviceStockOPInstanceServer(o));
  std::ofstream out(std::getenv("CONVOY_LEND_OUT"));
  for (int i = 0; i < 30; ++i) {
    DeviceInfo info = want({{"1", 50}});
    auto got = DeviceStockOPInstance()->LendDevice("child", 1, &info);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 50u);
    for (const auto& s : *got) out << s << "\n";
  }
  out << "DONE\n";
}

TEST_P(DeviceStock, ConcurrentLendingAcrossProcesses) {
  addDevices(op, "1", "C-", 3000, true, *backend);
  std::vector<std::unique_ptr<harness::ChildProcess>> kids;
  std::vector<std::string> outs;
  for (int i = 0; i < 2; ++i) {
    outs.push_back(backend->dir->file("lend-" + std::to_string(i)));
    harness::ChildProcess::Options po;
    po.captureStdout = true;
    po.env = {"CONVOY_LEND_CHILD=" + GetParam(), "CONVOY_LEND_WORKDIR=" + backend->opts.workDir,
              "CONVOY_LEND_DSN=" + backend->opts.dsn, "CONVOY_LEND_OUT=" + outs.back()};
    auto k = harness::ChildProcess::Spawn(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=DeviceLendChild.Run"}, po);
    ASSERT_TRUE(k) << k.error().Text();
    kids.push_back(std::move(*k));
  }
  for (auto& k : kids) {
    bool passed = false;
    while (auto line = k->ReadLine(std::chrono::seconds(120))) {
      if (line->find("[  PASSED  ] 1 test") != std::string::npos) passed = true;
      if (line->find("[  FAILED  ]") != std::string::npos) break;
    }
    EXPECT_TRUE(passed);
  }
  std::set<std::string> all;
  size_t lines = 0;
  for (const auto& f : outs) {
    std::ifstream in(f);
    std::string s;
    bool done = false;
    while (std::getline(in, s)) {
      if (s == "DONE") {
        done = true;
        continue;
      }
      ++lines;
      all.insert(s);
    }
    EXPECT_TRUE(done) << f;
  }
  EXPECT_EQ(lines, 3000u);
  EXPECT_EQ(all.size(), 3000u);  // no serial number lent twice
  EXPECT_EQ(op->CountDevice("disk", "1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, DeviceStock, ::testing::Values("sqlite", "mysql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace convoy::tests
