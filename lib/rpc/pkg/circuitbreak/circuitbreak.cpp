#include "lib/rpc/pkg/circuitbreak/circuitbreak.h"

#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::circuitbreak {

namespace re = brisk::rpcerrors;

namespace {

// The detail of a typed wrapper; the wrapper itself reads as the wrapped error.
class errorWrapperWithType final : public convoy::ErrorDetail {
 public:
  explicit errorWrapperWithType(ErrorType t) : errType(t) {}
  ErrorType errType;
};

}  // namespace

convoy::Error WrapErrorWithType(const convoy::Error& err, ErrorType t) {
  if (!err) return err;
  return convoy::Error::Make(err.Text(), err).WithDetail(std::make_shared<errorWrapperWithType>(t));
}

const ErrorType* TypeForCircuitBreaker(const convoy::Error& err) {
  if (const auto* w = convoy::As<errorWrapperWithType>(err)) return &w->errType;
  return nullptr;
}

endpoint::Middleware NewCircuitBreakerMW(Control ctl, std::shared_ptr<Panel> panel) {
  return [ctl, panel](endpoint::Endpoint next) -> endpoint::Endpoint {
    return [ctl, panel, next](const convoy::Context& ctx, std::any req, std::any resp) -> convoy::Error {
      auto [key, enabled] = ctl.GetKey(ctx, req);
      if (!enabled) return next(ctx, std::move(req), std::move(resp));
      if (!panel->IsAllowed(key)) return ctl.DecorateError(ctx, req, re::ErrForbiddenByCircuitbreaker);
      convoy::Error err = next(ctx, req, resp);
      RecordStat(ctx, req, resp, err, ctl, key, *panel);
      return err;
    };
  };
}

void RecordStat(const convoy::Context& ctx, const std::any& req, const std::any& resp, const convoy::Error& err,
                const Control& ctl, const std::string& key, Panel& panel) {
  switch (ctl.GetErrorType(ctx, req, resp, err)) {
    case ErrorType::Timeout:
      panel.Timeout(key);
      break;
    case ErrorType::Failure:
      panel.Fail(key);
      break;
    case ErrorType::Success:
      panel.Succeed(key);
      break;
    case ErrorType::Ignorable:
      break;
  }
}

ErrorType ErrorTypeOnServiceLevel(const convoy::Context&, const std::any&, const std::any&,
                                  const convoy::Error& err) {
  if (!err) return ErrorType::Success;
  for (const auto* ignored : {&re::ErrInternalException, &re::ErrServiceDiscoveryError, &re::ErrRequestForbidden,
                              &re::ErrLoadbalanceError, &re::ErrRpcCallFinished})
    if (re::Is(err, *ignored)) return ErrorType::Ignorable;
  if (const ErrorType* t = TypeForCircuitBreaker(err)) return *t;
  if (re::IsTimeoutError(err)) return ErrorType::Timeout;
  return ErrorType::Failure;
}

ErrorType ErrorTypeOnInstanceLevel(const convoy::Context&, const std::any&, const std::any&,
                                   const convoy::Error& err) {
  if (err && re::Is(err, re::ErrGetConnectionError)) return ErrorType::Failure;
  return ErrorType::Success;
}

}  // namespace brisk::circuitbreak
