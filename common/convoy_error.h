// The typed API error that action handlers return, and its catalogue: one
// constructor per entry with the exact status text, HTTP code and message.
//
//   return NewTaskNotFoundErr(id);                 // TaskNotFound, 404, "Task 7 not found."
//   return NewInvalidParameterErr().WithMsg("bucket name is empty");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace convoy::common {

struct ConvoyError {
  int32_t Code = 0;
  std::string Status;  // the error code text, e.g. "TaskNotFound"
  std::string Message;
  int64_t HTTPCode = 0;

  // Replaces the message and returns the same error.
  ConvoyError& WithMsg(std::string message) & {
    Message = std::move(message);
    return *this;
  }
  ConvoyError&& WithMsg(std::string message) && {
    Message = std::move(message);
    return std::move(*this);
  }

  // The message, for logs ("%v" of the error).
  const std::string& String() const { return Message; }

  friend bool operator==(const ConvoyError&, const ConvoyError&) = default;
};

ConvoyError NewInvalidParameterErr();
ConvoyError NewInvalidParameterTaskNameErr();
ConvoyError NewInvalidParameterBucketInfoErr();
ConvoyError NewInnerDBAccessErr();
ConvoyError NewTaskLimitExceedErr();
ConvoyError NewTaskNameExistsErr();
ConvoyError NewParameterConflictErr();
ConvoyError NewInvalidParameterAssumeRoleErr();
// The limit does not appear in the text.
ConvoyError NewInvalidParameterTooManyPrefix(int64_t limit);
ConvoyError NewInvalidParameterEndPointErr(std::string_view bucket);
ConvoyError NewInvalidParameterTimeFormatErr(std::string_view text);
ConvoyError NewInvalidPrefixErr();
ConvoyError NewReplaceStringTooLongErr(std::string_view replacement);
ConvoyError NewInvalidReplaceStringEncodingErr(std::string_view replacement);
ConvoyError NewInvalidRegularExpressionErr(std::string_view pattern);
ConvoyError NewTaskNotFoundErr(int64_t id);
ConvoyError NewInvalidParameterModifyTaskErr();
ConvoyError NewTaskNameMismatchErr();
ConvoyError NewTaskCantDeleteErr(std::string_view state);
ConvoyError NewTaskCantResumeErr(std::string_view state);
ConvoyError NewTaskCantStopErr(std::string_view state);
ConvoyError NewCommonInnerErr();
ConvoyError NewInnerErr();
ConvoyError NewNotForConsoleErr(std::string_view message);
ConvoyError NewCheckTaskConnectErr(std::string_view bucket, std::string_view operation);
ConvoyError NewParameterLackErr(std::string_view name);
ConvoyError NewDiffRegionErr();
ConvoyError NewInvalidDomainErr();
ConvoyError NewInvalidEndpointErr();
ConvoyError NewInvalidSchemeErr();
ConvoyError NewNoNeedToRetryErr();
ConvoyError NewCreateFailureTaskTimeoutErr();
ConvoyError NewInvalidStorageType();
ConvoyError NewInvalidVpcIDErr();
ConvoyError NewHnsFileScanErr();
ConvoyError NewInvalidSubnetErr();
ConvoyError NewInvalidSecurityGroupIDsErr();
ConvoyError NewInvalidIDCIPFormatErr(std::string_view address);
ConvoyError NewCreateDataMigrateTaskTimeoutErr();
ConvoyError NewAccountOverdueErr();
ConvoyError NewTokenInUseErr();
ConvoyError NewInvalidParameterRegionErr();
ConvoyError NewOrderCheckConnectErr();
ConvoyError NewDiskNotEnoughErr();
ConvoyError InvalidParameterParcelTokenErr();
ConvoyError NewInvalidParameterRemarkErr();
ConvoyError NewInvalidParameterCallbackErr();
ConvoyError NewInvalidParameterMailInfoErr();
ConvoyError InvalidParameterDiskNum();
ConvoyError NewInvalidParameterExpressTypeErr();
ConvoyError NewTooManyOrderErr();
ConvoyError NewTooManyDevicesErr();
ConvoyError NewOrderNotFoundErr(std::string_view orderId);
ConvoyError NewTooManySendCaptchaErr();
ConvoyError NewSendCaptchaErr(std::string_view phone);
ConvoyError NewInvalidCaptchaErr();
ConvoyError NewInvalidParameterModifyOrderErr();
ConvoyError NewOrderAKSKNotReadyErr();
ConvoyError NewRetryCallbackErr(int64_t httpStatus);
ConvoyError NewOrderStatusNotSupportQueryDiskProgressErr();

}  // namespace convoy::common
