// The breaker middleware and what adapts a breaker panel to calls: the key
// of a call, how its outcome counts, and the error a refused call ends with.
//
//   Control ctl{getKey, ErrorTypeOnServiceLevel, decorate};
//   auto mw = NewCircuitBreakerMW(ctl, panel);   // refused calls never reach next
//   err = WrapErrorWithType(err, ErrorType::Success);   // a caller's own verdict
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "lib/basekit/panel.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/endpoint/endpoint.h"

namespace brisk::circuitbreak {

using Panel = basekit::circuitbreak::Panel;

// How a call's outcome counts on a breaker.
enum class ErrorType : int { Ignorable = 0, Timeout = 1, Failure = 2, Success = 3 };

struct Control {
  // The breaker key of a call and whether breaking is on for it.
  std::function<std::pair<std::string, bool>(const convoy::Context& ctx, const std::any& req)> GetKey;
  std::function<ErrorType(const convoy::Context& ctx, const std::any& req, const std::any& resp,
                          const convoy::Error& err)>
      GetErrorType;
  // The error of a refused call.
  std::function<convoy::Error(const convoy::Context& ctx, const std::any& req, const convoy::Error& err)>
      DecorateError;
};

// Calls whose key is enabled pass the panel first and record their outcome.
endpoint::Middleware NewCircuitBreakerMW(Control ctl, std::shared_ptr<Panel> panel);

// Records an outcome under `key` as its error type says; ignorable ones are not counted.
void RecordStat(const convoy::Context& ctx, const std::any& req, const std::any& resp, const convoy::Error& err,
                const Control& ctl, const std::string& key, Panel& panel);

// Service level: success, framework errors of discovery, access and
// finished calls ignored, a typed wrapper's verdict, timeouts, failures.
ErrorType ErrorTypeOnServiceLevel(const convoy::Context& ctx, const std::any& req, const std::any& resp,
                                  const convoy::Error& err);
// Instance level: only connection failures count as failures.
ErrorType ErrorTypeOnInstanceLevel(const convoy::Context& ctx, const std::any& req, const std::any& resp,
                                   const convoy::Error& err);

// An error that reads as `err` and tells the service level how to count it.
convoy::Error WrapErrorWithType(const convoy::Error& err, ErrorType t);
// The verdict of the first typed wrapper along the chain, when there is one.
const ErrorType* TypeForCircuitBreaker(const convoy::Error& err);

}  // namespace brisk::circuitbreak
