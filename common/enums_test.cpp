#include "common/enums.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/errors.h"

namespace convoy::common {
namespace {

TEST(ProtoVersionTest, NamesRoundTripThroughTheColumnAndUnknownValuesDoNot) {
  struct Case {
    int value;
    const char* name;
  };
  for (const Case& c : {Case{0, "Noxv4"}, Case{1, "S3"}, Case{2, "Noxv1"}, Case{3, "Local"}, Case{4, "Url"}}) {
    auto v = static_cast<ProtoVersion>(c.value);
    EXPECT_EQ(ToString(v), c.name);
    EXPECT_EQ(ProtoVersionColumnValue(v), c.name);
    EXPECT_EQ(ScanProtoVersion(DbCell{std::string(c.name)}).value(), v);
    std::string name(c.name);
    EXPECT_EQ(ScanProtoVersion(DbCell{std::vector<uint8_t>(name.begin(), name.end())}).value(), v);
  }
  // Out-of-range values print "Unknown", which reads back as 999, as do other names.
  EXPECT_EQ(ToString(static_cast<ProtoVersion>(5)), "Unknown");
  EXPECT_EQ(ToString(static_cast<ProtoVersion>(-1)), "Unknown");
  EXPECT_EQ(static_cast<int>(ScanProtoVersion(DbCell{std::string("Unknown")}).value()), 999);
  EXPECT_EQ(static_cast<int>(ProtoVersionFromName("s3")), 999);  // names are case-sensitive
  EXPECT_EQ(static_cast<int>(ProtoVersionFromName("")), 999);
}

TEST(ProtoVersionTest, OtherColumnKindsFailToParse) {
  for (const DbCell& cell : {DbCell{}, DbCell{int64_t{1}}, DbCell{1.0}}) {
    auto r = ScanProtoVersion(cell);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "db parse ProtoVersion error");
  }
}

TEST(EnumJsonTest, BothEnumerationsTravelAsNumbers) {
  EXPECT_EQ(nlohmann::json(ProtoVersion::Url).dump(), "4");
  EXPECT_EQ(nlohmann::json::parse("1").get<ProtoVersion>(), ProtoVersion::S3);
  EXPECT_EQ(nlohmann::json(ScannerType::BucketInventoryScan).dump(), "4");
  EXPECT_EQ(nlohmann::json::parse("3").get<ScannerType>(), ScannerType::FileScan);
  EXPECT_THROW((void)nlohmann::json::parse("\"S3\"").get<ProtoVersion>(), nlohmann::json::exception);
}

TEST(ScannerTypeTest, TextNamesListingKindsAndNoneScanForTheRest) {
  EXPECT_EQ(ToString(ScannerType::TableScan), "TableScan");
  EXPECT_EQ(ToString(ScannerType::ArrayScan), "ArrayScan");
  EXPECT_EQ(ToString(ScannerType::FileScan), "FileScan");
  EXPECT_EQ(ToString(ScannerType::NoneScan), "NoneScan");
  EXPECT_EQ(ToString(ScannerType::BucketInventoryScan), "NoneScan");
  EXPECT_EQ(ToString(static_cast<ScannerType>(1LL << 40)), "NoneScan");
}

TEST(SharedErrorsTest, AliasesAreOneValueAndIdentitySurvivesWrapping) {
  EXPECT_EQ(ErrInner, ErrInnerError);
  EXPECT_EQ(ErrExecutorCtxCanceled, ErrContextCanceled);
  EXPECT_EQ(ErrExecutorCtxCanceled.Text(), "executor running context is canceled");
  Error wrapped = Wrap(Wrap(ErrDeviceNotEnough, "lend devices"), "create order");
  EXPECT_TRUE(Is(wrapped, ErrDeviceNotEnough));
  // Same text, different value: not the shared error.
  EXPECT_FALSE(Is(Error::New("device not enough"), ErrDeviceNotEnough));
}

}  // namespace
}  // namespace convoy::common
