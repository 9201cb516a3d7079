#include "common/convoy_error.h"

#include <fmt/format.h>

namespace convoy::common {

namespace {

ConvoyError make(std::string status, int64_t httpCode, std::string message) {
  return ConvoyError{-1, std::move(status), std::move(message), httpCode};
}

}  // namespace

ConvoyError NewInvalidParameterErr() {
  return make("InvalidParameter", 400, "Invalid Parameter.");
}

ConvoyError NewInvalidParameterTaskNameErr() {
  return make("InvalidTaskName", 400, "Task name must contain 3-32 letters, numbers, and dash (-), and cannot start or end with dash (-).");
}

ConvoyError NewInvalidParameterBucketInfoErr() {
  return make("InvalidParameterBucketInfo", 400, "Creating a task must provide source and destination bucket information.");
}

ConvoyError NewInnerDBAccessErr() {
  return make("InnerDBAccessErr", 500, "Access DB failed.");
}

ConvoyError NewTaskLimitExceedErr() {
  return make("TaskLimitExceed", 429, "The number of tasks exceeds the upper limit.");
}

ConvoyError NewTaskNameExistsErr() {
  return make("TaskNameExists", 409, "Task name already exists, please select another task name.");
}

ConvoyError NewParameterConflictErr() {
  return make("ParameterConflict", 400, "Not specify endpoint when using assume role.");
}

ConvoyError NewInvalidParameterAssumeRoleErr() {
  return make("InvalidParameterAssumeRole", 400, "Assume role check failed, illegal xrn.");
}

ConvoyError NewInvalidParameterTooManyPrefix(int64_t /*limit*/) {
  return make("InvalidParameterTooManyPrefix", 400, "Up to prefixes num.");
}

ConvoyError NewInvalidParameterEndPointErr(std::string_view bucket) {
  return make("InvalidParameterEndPoint", 400, fmt::format("Bucket {} check failed.", bucket));
}

ConvoyError NewInvalidParameterTimeFormatErr(std::string_view text) {
  return make("InvalidParameterTimeFormat", 400, fmt::format("Invalid time format, {}.", text));
}

ConvoyError NewInvalidPrefixErr() {
  return make("InvalidPrefixFormat", 400, "Dst prefix not support start with src prefix");
}

ConvoyError NewReplaceStringTooLongErr(std::string_view replacement) {
  return make("ReplaceStringTooLong", 400, fmt::format("Invalid rename replace string length is {}, cannot be longer than 696 bytes.", replacement.size()));
}

ConvoyError NewInvalidReplaceStringEncodingErr(std::string_view replacement) {
  return make("InvalidReplaceStringEncoding", 400, fmt::format("Invalid rename replace string '{}', which dons't consist entirely of valid UTF-8-encoded runes", replacement));
}

ConvoyError NewInvalidRegularExpressionErr(std::string_view pattern) {
  return make("InvalidRegularExpression", 400, fmt::format("Invalid rename regular expression pattern '{}'", pattern));
}

ConvoyError NewTaskNotFoundErr(int64_t id) {
  return make("TaskNotFound", 404, fmt::format("Task {} not found.", id));
}

ConvoyError NewInvalidParameterModifyTaskErr() {
  return make("InvalidParameterModifyTask", 400, "The parameter to be modified is not supported or the value is wrong.");
}

ConvoyError NewTaskNameMismatchErr() {
  return make("TaskNameMismatch", 400, "The task name you want to delete does not match our record, please check region.");
}

ConvoyError NewTaskCantDeleteErr(std::string_view state) {
  return make("TaskCantDelete", 400, fmt::format("The task state is {}, please stop it before delete.", state));
}

ConvoyError NewTaskCantResumeErr(std::string_view state) {
  return make("TaskCantResume", 400, fmt::format("The task state is {}, can't resume.", state));
}

ConvoyError NewTaskCantStopErr(std::string_view state) {
  return make("TaskCantStop", 400, fmt::format("The task state is {}, can't stop.", state));
}

ConvoyError NewCommonInnerErr() {
  return make("CommonInner", 500, "This feature is currently unavailable.");
}

ConvoyError NewInnerErr() {
  return make("InnerError", 500, "This feature is currently unavailable.");
}

ConvoyError NewNotForConsoleErr(std::string_view message) {
  return make("NotForConsole", 500, std::string(message));
}

ConvoyError NewCheckTaskConnectErr(std::string_view bucket, std::string_view operation) {
  return make("CheckTaskConnect", 400, fmt::format("Need {} permission on bucket {}.", operation, bucket));
}

ConvoyError NewParameterLackErr(std::string_view name) {
  return make("ParameterLack", 400, fmt::format("Parameter {} can't be empty.", name));
}

ConvoyError NewDiffRegionErr() {
  return make("DiffRegion", 400, "NOX as source: the source region should be the same as the dest region.");
}

ConvoyError NewInvalidDomainErr() {
  return make("InvalidDomain", 400, "Endpoint can't contain s3 when use NOX source.");
}

ConvoyError NewInvalidEndpointErr() {
  return make("InvalidEndpoint", 400, "Invalid endpoint.");
}

ConvoyError NewInvalidSchemeErr() {
  return make("InvalidScheme", 400, "Only support http or https as schema.");
}

ConvoyError NewNoNeedToRetryErr() {
  return make("NoNeedToRetry", 400, "No failure object found in original task.");
}

ConvoyError NewCreateFailureTaskTimeoutErr() {
  return make("CreateFailureTaskTimeout", 408, "Wait creating failure task timeout, been suspended to the background.");
}

ConvoyError NewInvalidStorageType() {
  return make("InvalidStorageType", 405, "Not support this source type.");
}

ConvoyError NewInvalidVpcIDErr() {
  return make("InvalidVpcIDErr", 400, "vpc id cannot be null");
}

ConvoyError NewHnsFileScanErr() {
  return make("InvalidBucketDelimiter", 400, "Source bucket is hns, must use delimiter to list objects");
}

ConvoyError NewInvalidSubnetErr() {
  return make("InvalidSubnetErr", 400, "subnet id cannot be null");
}

ConvoyError NewInvalidSecurityGroupIDsErr() {
  return make("InvalidSecurityGroupIDsErr", 400, "invalid list of the security group id");
}

ConvoyError NewInvalidIDCIPFormatErr(std::string_view address) {
  return make("InvalidIDCIPFormat", 400, fmt::format("invalid format for idc ip({})", address));
}

ConvoyError NewCreateDataMigrateTaskTimeoutErr() {
  return make("CreateDataMigrateTaskTimeout", 408, "Wait creating task timeout.");
}

ConvoyError NewAccountOverdueErr() {
  return make("AccountOverdue", 403, "The user is in arrears, please recharge and try again.");
}

ConvoyError NewTokenInUseErr() {
  return make("TokenInUse", 429, "The token is being used.");
}

ConvoyError NewInvalidParameterRegionErr() {
  return make("InvalidParameter.Region", 400, "The region of the target bucket is not supported.");
}

ConvoyError NewOrderCheckConnectErr() {
  return make("InvalidParameter.NoxCertification", 403, "Check action headBucket, listObjects and putObject failed, please check the AK/SK.");
}

ConvoyError NewDiskNotEnoughErr() {
  return make("DiskNotEnough", 429, "Disk not enough.");
}

ConvoyError InvalidParameterParcelTokenErr() {
  return make("InvalidParameter.ParcelToken", 400, "The token you provided is invalid, please reapply.");
}

ConvoyError NewInvalidParameterRemarkErr() {
  return make("InvalidParameter.Remark", 400, "The remarks provided are too long");
}

ConvoyError NewInvalidParameterCallbackErr() {
  return make("InvalidParameter.Callback", 400, "The callback parameter is abnormal.");
}

ConvoyError NewInvalidParameterMailInfoErr() {
  return make("InvalidParameter.MailInfo", 400, "Creating an order must contain mail info..");
}

ConvoyError InvalidParameterDiskNum() {
  return make("InvalidParameter.DiskNum", 400, "The number of devices exceeds the quota of each order.");
}

ConvoyError NewInvalidParameterExpressTypeErr() {
  return make("InvalidParameter.ExpressType", 403, "To send the hard disk by yourself, you need to configure a whitelist.");
}

ConvoyError NewTooManyOrderErr() {
  return make("TooManyOrder", 429, "The number of orders exceeds the quota.");
}

ConvoyError NewTooManyDevicesErr() {
  return make("TooManyDevices", 429, "The number of devices exceeds the quota.");
}

ConvoyError NewOrderNotFoundErr(std::string_view orderId) {
  return make("OrderNotFound", 404, fmt::format("Order {} not found.", orderId));
}

ConvoyError NewTooManySendCaptchaErr() {
  return make("TooManySendCaptcha", 429, "The number of sent captcha exceeds the quota.");
}

ConvoyError NewSendCaptchaErr(std::string_view phone) {
  return make("SendCaptchaFailed", 500, fmt::format("send captcha to {} failed", phone));
}

ConvoyError NewInvalidCaptchaErr() {
  return make("InvalidCaptcha", 400, "captcha is invalid or expired");
}

ConvoyError NewInvalidParameterModifyOrderErr() {
  return make("InvalidParameterModifyOrder", 400, "Modify order must contain mail info.");
}

ConvoyError NewOrderAKSKNotReadyErr() {
  return make("OrderAKSKNotReady", 400, "Order AK/SK can't be empty.");
}

ConvoyError NewRetryCallbackErr(int64_t httpStatus) {
  return make("RetryCallBackFailed", httpStatus, "retry callback failed");
}

ConvoyError NewOrderStatusNotSupportQueryDiskProgressErr() {
  return make("InvalidOrderStatus", 400, "Order Status Not Support Query Disk Progress");
}

}  // namespace convoy::common
