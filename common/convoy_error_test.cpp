#include "common/convoy_error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/platform/format.h"

namespace convoy::common {
namespace {

struct CatalogueCase {
  const char* name;
  ConvoyError got;
  const char* status;
  int64_t http;
  const char* message;
};

TEST(ConvoyErrorTest, CatalogueHasExactStatusHttpCodeAndMessage) {
  const std::vector<CatalogueCase> cases = {
      {"NewInvalidParameterErr", NewInvalidParameterErr(), "InvalidParameter", 400, "Invalid Parameter."},
      {"NewInvalidParameterTaskNameErr", NewInvalidParameterTaskNameErr(), "InvalidTaskName", 400, "Task name must contain 3-32 letters, numbers, and dash (-), and cannot start or end with dash (-)."},
      {"NewInvalidParameterBucketInfoErr", NewInvalidParameterBucketInfoErr(), "InvalidParameterBucketInfo", 400, "Creating a task must provide source and destination bucket information."},
      {"NewInnerDBAccessErr", NewInnerDBAccessErr(), "InnerDBAccessErr", 500, "Access DB failed."},
      {"NewTaskLimitExceedErr", NewTaskLimitExceedErr(), "TaskLimitExceed", 429, "The number of tasks exceeds the upper limit."},
      {"NewTaskNameExistsErr", NewTaskNameExistsErr(), "TaskNameExists", 409, "Task name already exists, please select another task name."},
      {"NewParameterConflictErr", NewParameterConflictErr(), "ParameterConflict", 400, "Not specify endpoint when using assume role."},
      {"NewInvalidParameterAssumeRoleErr", NewInvalidParameterAssumeRoleErr(), "InvalidParameterAssumeRole", 400, "Assume role check failed, illegal xrn."},
      {"NewInvalidParameterTooManyPrefix", NewInvalidParameterTooManyPrefix(100), "InvalidParameterTooManyPrefix", 400, "Up to prefixes num."},
      {"NewInvalidParameterEndPointErr", NewInvalidParameterEndPointErr("photos"), "InvalidParameterEndPoint", 400, "Bucket photos check failed."},
      {"NewInvalidParameterTimeFormatErr", NewInvalidParameterTimeFormatErr("2024-13-01"), "InvalidParameterTimeFormat", 400, "Invalid time format, 2024-13-01."},
      {"NewInvalidPrefixErr", NewInvalidPrefixErr(), "InvalidPrefixFormat", 400, "Dst prefix not support start with src prefix"},
      {"NewReplaceStringTooLongErr", NewReplaceStringTooLongErr("\xc3\xa9t\xc3\xa9"), "ReplaceStringTooLong", 400, "Invalid rename replace string length is 5, cannot be longer than 696 bytes."},
      {"NewInvalidReplaceStringEncodingErr", NewInvalidReplaceStringEncodingErr("a\xff!"), "InvalidReplaceStringEncoding", 400, "Invalid rename replace string 'a\xff!', which dons't consist entirely of valid UTF-8-encoded runes"},
      {"NewInvalidRegularExpressionErr", NewInvalidRegularExpressionErr("(a"), "InvalidRegularExpression", 400, "Invalid rename regular expression pattern '(a'"},
      {"NewTaskNotFoundErr", NewTaskNotFoundErr(-7), "TaskNotFound", 404, "Task -7 not found."},
      {"NewInvalidParameterModifyTaskErr", NewInvalidParameterModifyTaskErr(), "InvalidParameterModifyTask", 400, "The parameter to be modified is not supported or the value is wrong."},
      {"NewTaskNameMismatchErr", NewTaskNameMismatchErr(), "TaskNameMismatch", 400, "The task name you want to delete does not match our record, please check region."},
      {"NewTaskCantDeleteErr", NewTaskCantDeleteErr("Running"), "TaskCantDelete", 400, "The task state is Running, please stop it before delete."},
      {"NewTaskCantResumeErr", NewTaskCantResumeErr("Finished"), "TaskCantResume", 400, "The task state is Finished, can't resume."},
      {"NewTaskCantStopErr", NewTaskCantStopErr("Stopped"), "TaskCantStop", 400, "The task state is Stopped, can't stop."},
      {"NewCommonInnerErr", NewCommonInnerErr(), "CommonInner", 500, "This feature is currently unavailable."},
      {"NewInnerErr", NewInnerErr(), "InnerError", 500, "This feature is currently unavailable."},
      {"NewNotForConsoleErr", NewNotForConsoleErr("list disk failed: 100%"), "NotForConsole", 500, "list disk failed: 100%"},
      {"NewCheckTaskConnectErr", NewCheckTaskConnectErr("src-bkt", "ListObjects"), "CheckTaskConnect", 400, "Need ListObjects permission on bucket src-bkt."},
      {"NewParameterLackErr", NewParameterLackErr("TaskName"), "ParameterLack", 400, "Parameter TaskName can't be empty."},
      {"NewDiffRegionErr", NewDiffRegionErr(), "DiffRegion", 400, "NOX as source: the source region should be the same as the dest region."},
      {"NewInvalidDomainErr", NewInvalidDomainErr(), "InvalidDomain", 400, "Endpoint can't contain s3 when use NOX source."},
      {"NewInvalidEndpointErr", NewInvalidEndpointErr(), "InvalidEndpoint", 400, "Invalid endpoint."},
      {"NewInvalidSchemeErr", NewInvalidSchemeErr(), "InvalidScheme", 400, "Only support http or https as schema."},
      {"NewNoNeedToRetryErr", NewNoNeedToRetryErr(), "NoNeedToRetry", 400, "No failure object found in original task."},
      {"NewCreateFailureTaskTimeoutErr", NewCreateFailureTaskTimeoutErr(), "CreateFailureTaskTimeout", 408, "Wait creating failure task timeout, been suspended to the background."},
      {"NewInvalidStorageType", NewInvalidStorageType(), "InvalidStorageType", 405, "Not support this source type."},
      {"NewInvalidVpcIDErr", NewInvalidVpcIDErr(), "InvalidVpcIDErr", 400, "vpc id cannot be null"},
      {"NewHnsFileScanErr", NewHnsFileScanErr(), "InvalidBucketDelimiter", 400, "Source bucket is hns, must use delimiter to list objects"},
      {"NewInvalidSubnetErr", NewInvalidSubnetErr(), "InvalidSubnetErr", 400, "subnet id cannot be null"},
      {"NewInvalidSecurityGroupIDsErr", NewInvalidSecurityGroupIDsErr(), "InvalidSecurityGroupIDsErr", 400, "invalid list of the security group id"},
      {"NewInvalidIDCIPFormatErr", NewInvalidIDCIPFormatErr("10.0.0"), "InvalidIDCIPFormat", 400, "invalid format for idc ip(10.0.0)"},
      {"NewCreateDataMigrateTaskTimeoutErr", NewCreateDataMigrateTaskTimeoutErr(), "CreateDataMigrateTaskTimeout", 408, "Wait creating task timeout."},
      {"NewAccountOverdueErr", NewAccountOverdueErr(), "AccountOverdue", 403, "The user is in arrears, please recharge and try again."},
      {"NewTokenInUseErr", NewTokenInUseErr(), "TokenInUse", 429, "The token is being used."},
      {"NewInvalidParameterRegionErr", NewInvalidParameterRegionErr(), "InvalidParameter.Region", 400, "The region of the target bucket is not supported."},
      {"NewOrderCheckConnectErr", NewOrderCheckConnectErr(), "InvalidParameter.NoxCertification", 403, "Check action headBucket, listObjects and putObject failed, please check the AK/SK."},
      {"NewDiskNotEnoughErr", NewDiskNotEnoughErr(), "DiskNotEnough", 429, "Disk not enough."},
      {"InvalidParameterParcelTokenErr", InvalidParameterParcelTokenErr(), "InvalidParameter.ParcelToken", 400, "The token you provided is invalid, please reapply."},
      {"NewInvalidParameterRemarkErr", NewInvalidParameterRemarkErr(), "InvalidParameter.Remark", 400, "The remarks provided are too long"},
      {"NewInvalidParameterCallbackErr", NewInvalidParameterCallbackErr(), "InvalidParameter.Callback", 400, "The callback parameter is abnormal."},
      {"NewInvalidParameterMailInfoErr", NewInvalidParameterMailInfoErr(), "InvalidParameter.MailInfo", 400, "Creating an order must contain mail info.."},
      {"InvalidParameterDiskNum", InvalidParameterDiskNum(), "InvalidParameter.DiskNum", 400, "The number of devices exceeds the quota of each order."},
      {"NewInvalidParameterExpressTypeErr", NewInvalidParameterExpressTypeErr(), "InvalidParameter.ExpressType", 403, "To send the hard disk by yourself, you need to configure a whitelist."},
      {"NewTooManyOrderErr", NewTooManyOrderErr(), "TooManyOrder", 429, "The number of orders exceeds the quota."},
      {"NewTooManyDevicesErr", NewTooManyDevicesErr(), "TooManyDevices", 429, "The number of devices exceeds the quota."},
      {"NewOrderNotFoundErr", NewOrderNotFoundErr("PO-2024-0001"), "OrderNotFound", 404, "Order PO-2024-0001 not found."},
      {"NewTooManySendCaptchaErr", NewTooManySendCaptchaErr(), "TooManySendCaptcha", 429, "The number of sent captcha exceeds the quota."},
      {"NewSendCaptchaErr", NewSendCaptchaErr("+8613800000000"), "SendCaptchaFailed", 500, "send captcha to +8613800000000 failed"},
      {"NewInvalidCaptchaErr", NewInvalidCaptchaErr(), "InvalidCaptcha", 400, "captcha is invalid or expired"},
      {"NewInvalidParameterModifyOrderErr", NewInvalidParameterModifyOrderErr(), "InvalidParameterModifyOrder", 400, "Modify order must contain mail info."},
      {"NewOrderAKSKNotReadyErr", NewOrderAKSKNotReadyErr(), "OrderAKSKNotReady", 400, "Order AK/SK can't be empty."},
      {"NewRetryCallbackErr", NewRetryCallbackErr(502), "RetryCallBackFailed", 502, "retry callback failed"},
      {"NewOrderStatusNotSupportQueryDiskProgressErr", NewOrderStatusNotSupportQueryDiskProgressErr(), "InvalidOrderStatus", 400, "Order Status Not Support Query Disk Progress"},
  };
  ASSERT_EQ(cases.size(), 60u);
  std::set<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(names.insert(c.name).second) << "listed twice";
    EXPECT_EQ(c.got.Code, -1);
    EXPECT_EQ(c.got.Status, c.status);
    EXPECT_EQ(c.got.HTTPCode, c.http);
    EXPECT_EQ(c.got.Message, c.message);
  }
}

TEST(ConvoyErrorTest, WithMsgReplacesOnlyTheMessageOfTheSameError) {
  ConvoyError err = NewTaskNotFoundErr(7);
  ConvoyError& same = err.WithMsg("Task 7 is archived.");
  EXPECT_EQ(&same, &err);
  EXPECT_EQ(err, (ConvoyError{-1, "TaskNotFound", "Task 7 is archived.", 404}));

  // Each constructor call makes a new value: changing one leaves the next untouched.
  EXPECT_EQ(NewTaskNotFoundErr(7).Message, "Task 7 not found.");
  EXPECT_EQ(NewInvalidParameterErr().WithMsg("bucket is empty").Message, "bucket is empty");
  // Printed with %v it shows its message.
  EXPECT_EQ(Sprintf("failed: %v", NewInnerDBAccessErr()), "failed: Access DB failed.");
}

}  // namespace
}  // namespace convoy::common
