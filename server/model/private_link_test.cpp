#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/platform/timefmt.h"
#include "server/model/archive.h"
#include "server/model/object_task.h"
#include "server/model/private_link.h"

namespace convoy::server::model {
namespace {

DbCell bytes(std::string_view s) { return DbCell(std::vector<uint8_t>(s.begin(), s.end())); }

TEST(PrivateLinkColumns, ReadAndWriteRules) {
  PrivateLinkMeta meta;
  meta.ENIRole = "role-x";
  EXPECT_EQ(meta.Value(),
            R"({"VpcID":"","SubnetID":"","SecurityGroupIDs":null,"IdcIP":"","IdcPort":0,"ENIRole":"role-x"})");
  PrivateLinkMeta read;
  ASSERT_FALSE(read.Scan(bytes(meta.Value())));
  EXPECT_EQ(read, meta);
  EXPECT_EQ(read.Scan(DbCell(int64_t{1})).Text(), "db parse PrivateLinkMeta error");
  EXPECT_EQ(read.Scan(DbCell()).Text(), "db parse PrivateLinkMeta error");
  EXPECT_TRUE(read.Scan(DbCell(std::string("{"))));

  // Holders: nulls dropped when building and when reading; reading appends.
  TimePoint mt = *ParseTime(kRFC3339Nano, "2024-05-01T10:00:00.25Z");
  TaskHolders holders = NewTaskHolders({TaskHolder{"t1", "42", mt}, std::nullopt, TaskHolder{"t2", "43", mt}});
  ASSERT_EQ(holders.Items.size(), 2u);
  TaskHolders into;
  into.Items.push_back({"old", "1", mt});
  ASSERT_FALSE(into.Scan(DbCell(holders.Value())));
  ASSERT_FALSE(into.Scan(DbCell(std::string(R"([null,{"task_name":"t3","account_id":"44","mtime":"2024-05-01T18:00:00.25+08:00"}])"))));
  ASSERT_EQ(into.Items.size(), 4u);
  EXPECT_EQ(into.Items[1], holders.Items[0]);
  EXPECT_EQ(into.Items[3].MTime, mt);  // the same instant written in another zone
  EXPECT_EQ(into.Scan(DbCell(2.5)).Text(), "db parse TaskHolder error");
  Error jsonErr = into.Scan(DbCell(std::string("not json")));
  ASSERT_TRUE(jsonErr);
  EXPECT_NE(jsonErr.Text(), "db parse TaskHolder error");

  SecurityGroups groups = NewSecurityGroups({"sg-1", "", "sg-2"});
  EXPECT_EQ(groups.Value(), R"(["sg-1","sg-2"])");
  SecurityGroups readGroups;
  ASSERT_FALSE(readGroups.Scan(bytes(R"(["", "sg-3", ""])")));
  EXPECT_EQ(readGroups.Items, std::vector<std::string>{"sg-3"});
  EXPECT_EQ(readGroups.Scan(DbCell(int64_t{3})).Text(), "db parse SecurityGroups error");

  ShuttleServer server{"srv-1", "ins-1", "vpc-1", "10.0.0.8", 9000, "100.64.0.1", 19000};
  EXPECT_EQ(server.String(),
            "{ServerId:srv-1 InstanceId:ins-1 VpcId:vpc-1 IdcIP:10.0.0.8 IdcPort:9000 VIP:100.64.0.1 VPort:19000}");
}

TEST(ArchiveRecords, TypeColumnAndTaskSummary) {
  struct Case {
    int64_t type;
    const char* name;
  };
  for (const Case& c : {Case{1, "Convoy"}, Case{2, "Parcel"}, Case{0, "Unknown"}, Case{7, "Unknown"}}) {
    EXPECT_EQ(ArchiveTypeColumnValue(static_cast<ArchiveType>(c.type)), c.name);
  }
  EXPECT_EQ(*ScanArchiveType(DbCell(std::string("Parcel"))), ArchiveType::Parcel);
  EXPECT_EQ(*ScanArchiveType(bytes("Convoy")), ArchiveType::Convoy);
  EXPECT_EQ(*ScanArchiveType(DbCell(std::string("convoy"))), ArchiveType::Unknown);
  EXPECT_EQ(ScanArchiveType(DbCell(int64_t{1})).error().Text(), "db parse ArchiveType error");

  EXPECT_FALSE(GenArchiveTaskFromConvoy(nullptr));
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  auto t = NewObjectMigrateTask("job", State::SUCCESS);
  t->ID = 77;
  t->AccountID = 42;
  t->Source.Type = common::ProtoVersion::Local;
  t->Target.Region = "cn-a";
  t->Target.BucketName = "dst";
  t->CreateTime = "2024-05-01 08:00:00";
  t->UpdateTime = "2024-05-01 09:30:00";
  t->TransOK = 10;
  t->TransBytes = 1000;
  t->ProgressObjOK = 12;  // shown progress counts only while the task runs
  t->ProgressByteOK = 1200;
  auto a = GenArchiveTaskFromConvoy(t.get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ArchiveType, ArchiveType::Convoy);
  EXPECT_EQ(a->TaskID, 77);
  EXPECT_EQ(a->AccountID, 42);
  EXPECT_EQ(a->TaskName, "job");
  EXPECT_EQ(a->SrcType, common::ProtoVersion::Local);
  EXPECT_EQ(a->DstRegion, "cn-a");
  EXPECT_EQ(a->DstBucket, "dst");
  EXPECT_EQ(a->CreateAt, *ParseTime(kRFC3339, "2024-05-01T00:00:00Z"));  // local text, +08:00
  EXPECT_EQ(a->EndAt, *ParseTime(kRFC3339, "2024-05-01T01:30:00Z"));
  EXPECT_EQ(a->ObjNum, 10);
  EXPECT_EQ(a->Size, 1000);
  EXPECT_EQ(a->ArchiveID, 0);
  EXPECT_EQ(a->UpdateAt, TimePoint{});

  t->TaskState = State::STOPPED;
  a = GenArchiveTaskFromConvoy(t.get());
  EXPECT_EQ(a->ObjNum, 12);
  EXPECT_EQ(a->Size, 1200);
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace convoy::server::model
