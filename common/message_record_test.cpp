#include "common/message_record.h"

#include <gtest/gtest.h>

#include "convoy/server/server.h"

namespace convoy::common {
namespace {

TEST(MessageRecord, DecodesEncodesAndFiltersTheLogForm) {
  RecordPtr rec = NewRecord<MessageRecord<server::ObjectEndpoint>>();
  ASSERT_FALSE(rec->FromJSON(R"({"bucketname":"b","SK":"secret","Vendor":"StorageVendorS3"})"));
  auto& ep = *static_cast<MessageRecord<server::ObjectEndpoint>&>(*rec).Value;
  EXPECT_EQ(ep.BucketName, "b");
  EXPECT_EQ(ep.GetSK(), "secret");
  EXPECT_EQ(rec->ToJSON().value(), R"({"SK":"secret","BucketName":"b","Type":"StorageTypeObject","Vendor":"StorageVendorS3"})");
  std::string line = rec->String();
  EXPECT_EQ(line.find("SK:"), std::string::npos) << line;
  EXPECT_NE(line.find("BucketName:b "), std::string::npos);

  auto bad = NewRecord<MessageRecord<server::ObjectEndpoint>>();
  EXPECT_EQ(bad->FromJSON(R"({"Vendor":"S3"})").Text(), "not a valid StorageVendor string");
  EXPECT_TRUE(bad->FromJSON(R"({"Type":0})"));

  MessageRecord<server::TaskProgress> none(nullptr);
  EXPECT_EQ(none.String(), "<nil>");
  EXPECT_EQ(none.ToJSON().value(), "null");
}

}  // namespace
}  // namespace convoy::common
