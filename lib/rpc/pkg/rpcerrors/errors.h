// The framework's own errors. Each is one of sixteen basic errors, or a
// detailed error that pairs a basic error with a cause (and maybe a stack
// and an extra message). Match them with `Is`, never by text: a detailed
// error matches its basic error however deeply it is wrapped.
//
//   convoy::Error err = rpcerrors::WithCause(rpcerrors::ErrRpcTimeout, cause);
//   // err.Text() == "rpc timeout: " + cause.Text()
//   rpcerrors::Is(convoy::Wrap(err, "call"), rpcerrors::ErrRpcTimeout);   // true
//   rpcerrors::IsTimeoutError(err);                                      // true
#pragma once

#include <functional>
#include <string>

#include "lib/platform/error.h"

namespace brisk::rpcerrors {

// Basic errors.
extern const convoy::Error ErrInternalException;
extern const convoy::Error ErrServiceDiscoveryError;
extern const convoy::Error ErrGetConnectionError;
extern const convoy::Error ErrLoadbalanceError;
extern const convoy::Error ErrNoMoreInstancesToRetry;
extern const convoy::Error ErrRpcTimeout;
extern const convoy::Error ErrCanceledByBusiness;
extern const convoy::Error ErrTimeoutByBusiness;
extern const convoy::Error ErrRequestForbidden;
extern const convoy::Error ErrForbiddenByCircuitbreaker;
extern const convoy::Error ErrRemoteOrNetworkError;
extern const convoy::Error ErrRequestOverLimit;
extern const convoy::Error ErrPanic;
extern const convoy::Error ErrBizError;
extern const convoy::Error ErrRetryError;
extern const convoy::Error ErrRpcCallFinished;

// Fixed detailed errors.
extern const convoy::Error ErrOperationNotSupported;
extern const convoy::Error ErrNoResolverAvailable;
extern const convoy::Error ErrNoDestService;
extern const convoy::Error ErrNoDestAddress;
extern const convoy::Error ErrNoConnectionAvailable;
extern const convoy::Error ErrToManyConnections;
extern const convoy::Error ErrRequestTooFrequent;
extern const convoy::Error ErrInvokerRequestNotSet;
extern const convoy::Error ErrServiceCircuitbreak;
extern const convoy::Error ErrInstanceCircuitbreak;
extern const convoy::Error ErrNoInstanceAvailable;

// A detailed error of `basic` (one of the basic errors) and `cause` (may be
// empty): "basic[extra]: cause".
convoy::Error WithCause(const convoy::Error& basic, const convoy::Error& cause);
convoy::Error WithCauseAndStack(const convoy::Error& basic, const convoy::Error& cause, std::string stack);
convoy::Error WithCauseAndExtraMsg(const convoy::Error& basic, const convoy::Error& cause, std::string extra);
// A copy of a detailed error with another extra message (errors are
// immutable here, so the retry component takes the copy); other errors
// come back unchanged.
convoy::Error WithExtraMsg(const convoy::Error& detailed, std::string extra);

// The basic error of a detailed error (itself for a basic error); empty otherwise.
convoy::Error ErrorType(const convoy::Error& err);
// The stack of a detailed error; "" otherwise.
std::string Stack(const convoy::Error& err);
// The timeout query of a basic or detailed error itself (false for others):
// only ErrRpcTimeout, or a detailed error whose cause reports a timeout.
bool Timeout(const convoy::Error& err);
// The default ("v", "s", "q") and detailed ("+v", plus == true) forms of a
// detailed error; the detailed form asks the cause for its detailed form
// too. Any other verb gives "".
std::string Format(const convoy::Error& err, char verb, bool plus = false);

// Matching (call it qualified, rpcerrors::Is: convoy::Is is found too):
// `err` or a link of its chain is `target`, or a detailed link
// whose basic error is `target`, or a status error equal to `target`.
bool Is(const convoy::Error& err, const convoy::Error& target);
// Whether the error itself (not a wrapper) is a basic or detailed error.
bool IsBriskError(const convoy::Error& err);

// The process-wide timeout checker (start-up only); null removes it.
using TimeoutChecker = std::function<bool(const convoy::Error&)>;
void SetTimeoutChecker(TimeoutChecker checker);
// The checker's answer when one is installed; else Is(err, ErrRpcTimeout).
bool IsTimeoutError(const convoy::Error& err);

// What a cause offers to say it is a timeout (a detail of the cause).
class TimeoutQuery {
 public:
  virtual ~TimeoutQuery() = default;
  virtual bool Timeout() const = 0;
};
// A system-call failure: kind "syscall" with the errno as code; it reports a
// timeout for EAGAIN and ETIMEDOUT.
convoy::Error SyscallError(std::string op, int errnum);

}  // namespace brisk::rpcerrors
