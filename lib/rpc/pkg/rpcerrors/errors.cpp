#include "lib/rpc/pkg/rpcerrors/errors.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "lib/platform/format.h"
#include "lib/rpc/pkg/utils/error_match.h"

namespace brisk::rpcerrors {
namespace {

// Marks a basic error; matching is by identity alone.
class BasicDetail final : public convoy::ErrorDetail {};

class DetailedDetail final : public utils::Matcher {
 public:
  DetailedDetail(convoy::Error b, std::string s, std::string e)
      : basic(std::move(b)), stack(std::move(s)), extraMsg(std::move(e)) {}
  bool Matches(const convoy::Error&, const convoy::Error& target) const override { return target == basic; }
  convoy::Error basic;
  std::string stack;
  std::string extraMsg;
};

class SyscallDetail final : public convoy::ErrorDetail, public TimeoutQuery {
 public:
  explicit SyscallDetail(int e) : errnum(e) {}
  bool Timeout() const override { return errnum == EAGAIN || errnum == EWOULDBLOCK || errnum == ETIMEDOUT; }
  int errnum;
};

convoy::Error newBasic(std::string text) {
  return convoy::Error::New(std::move(text)).WithDetail(std::make_shared<BasicDetail>());
}

const DetailedDetail* detailed(const convoy::Error& err) {
  return dynamic_cast<const DetailedDetail*>(err.Detail());
}

convoy::Error makeDetailed(const convoy::Error& basic, const convoy::Error& cause, std::string stack,
                           std::string extra) {
  std::string text = basic.Text();
  if (!extra.empty()) text += "[" + extra + "]";
  if (cause) text += ": " + cause.Text();
  auto detail = std::make_shared<DetailedDetail>(basic, std::move(stack), std::move(extra));
  convoy::Error e = cause ? convoy::Error::Make(std::move(text), cause) : convoy::Error::New(std::move(text));
  return e.WithDetail(std::move(detail));
}

// Whether a cause says it is a timeout by its own query (a detail of the
// cause itself); no wrapping is looked through.
bool causeTimeout(const convoy::Error& e) {
  if (!e) return false;
  if (auto* q = dynamic_cast<const TimeoutQuery*>(e.Detail())) return q->Timeout();
  if (IsBriskError(e)) return Timeout(e);
  return false;
}

std::mutex checkerMu;  // start-up writes only; kept so tests may swap it safely
TimeoutChecker& checker() {
  // Never destroyed: calls still running at exit consult it.
  static auto& fn = *new TimeoutChecker;
  return fn;
}

}  // namespace

const convoy::Error ErrInternalException = newBasic("internal exception");
const convoy::Error ErrServiceDiscoveryError = newBasic("service discovery error");
const convoy::Error ErrGetConnectionError = newBasic("get connection error");
const convoy::Error ErrLoadbalanceError = newBasic("loadbalance error");
const convoy::Error ErrNoMoreInstancesToRetry = newBasic("no more instances to retry");
const convoy::Error ErrRpcTimeout = newBasic("rpc timeout");
const convoy::Error ErrCanceledByBusiness = newBasic("canceled by business");
const convoy::Error ErrTimeoutByBusiness = newBasic("timeout by business");
const convoy::Error ErrRequestForbidden = newBasic("request forbidden");
const convoy::Error ErrForbiddenByCircuitbreaker = newBasic("forbidden by circuitbreaker");
const convoy::Error ErrRemoteOrNetworkError = newBasic("remote or network error");
const convoy::Error ErrRequestOverLimit = newBasic("request over limit");
const convoy::Error ErrPanic = newBasic("panic");
const convoy::Error ErrBizError = newBasic("biz error");
const convoy::Error ErrRetryError = newBasic("retry error");
const convoy::Error ErrRpcCallFinished = newBasic("rpc call finished");

const convoy::Error ErrOperationNotSupported =
    WithCause(ErrInternalException, convoy::Error::New("operation not supported"));
const convoy::Error ErrNoResolverAvailable = WithCause(ErrInternalException, convoy::Error::New("no resolver available"));
const convoy::Error ErrNoDestService = WithCause(ErrInternalException, convoy::Error::New("no dest service"));
const convoy::Error ErrNoDestAddress = WithCause(ErrInternalException, convoy::Error::New("no dest address"));
const convoy::Error ErrNoConnectionAvailable =
    WithCause(ErrInternalException, convoy::Error::New("no connection available"));
const convoy::Error ErrToManyConnections = WithCause(ErrRequestOverLimit, convoy::Error::New("to many connections"));
const convoy::Error ErrRequestTooFrequent = WithCause(ErrRequestOverLimit, convoy::Error::New("request too frequent"));
const convoy::Error ErrInvokerRequestNotSet =
    WithCause(ErrInternalException, convoy::Error::New("invoker request not set"));
const convoy::Error ErrServiceCircuitbreak =
    WithCause(ErrForbiddenByCircuitbreaker, convoy::Error::New("service circuitbreak"));
const convoy::Error ErrInstanceCircuitbreak =
    WithCause(ErrForbiddenByCircuitbreaker, convoy::Error::New("instance circuitbreak"));
const convoy::Error ErrNoInstanceAvailable =
    WithCause(ErrServiceDiscoveryError, convoy::Error::New("no instance available"));

convoy::Error WithCause(const convoy::Error& basic, const convoy::Error& cause) {
  return makeDetailed(basic, cause, "", "");
}

convoy::Error WithCauseAndStack(const convoy::Error& basic, const convoy::Error& cause, std::string stack) {
  return makeDetailed(basic, cause, std::move(stack), "");
}

convoy::Error WithCauseAndExtraMsg(const convoy::Error& basic, const convoy::Error& cause, std::string extra) {
  return makeDetailed(basic, cause, "", std::move(extra));
}

convoy::Error WithExtraMsg(const convoy::Error& err, std::string extra) {
  auto* d = detailed(err);
  if (d == nullptr) return err;
  return makeDetailed(d->basic, err.Cause(), d->stack, std::move(extra));
}

convoy::Error ErrorType(const convoy::Error& err) {
  if (auto* d = detailed(err)) return d->basic;
  if (dynamic_cast<const BasicDetail*>(err.Detail())) return err;
  return {};
}

std::string Stack(const convoy::Error& err) {
  auto* d = detailed(err);
  return d ? d->stack : std::string();
}

bool Timeout(const convoy::Error& err) {
  if (err == ErrRpcTimeout) return true;
  auto* d = detailed(err);
  if (d == nullptr) return false;
  return d->basic == ErrRpcTimeout || causeTimeout(err.Cause());
}

std::string Format(const convoy::Error& err, char verb, bool plus) {
  auto* d = detailed(err);
  if (verb == 'v' && plus && d != nullptr) {
    std::string out = d->basic.Text();
    if (!d->extraMsg.empty()) out += "[" + d->extraMsg + "]";
    if (convoy::Error cause = err.Cause()) {
      out += ": ";
      out += detailed(cause) ? Format(cause, 'v', true) : convoy::Sprintf("%+v", cause);
    }
    return out;
  }
  if (verb == 'v' || verb == 's' || verb == 'q') return err.Text();
  return "";
}

bool Is(const convoy::Error& err, const convoy::Error& target) { return utils::ErrorIs(err, target); }

bool IsBriskError(const convoy::Error& err) {
  return dynamic_cast<const BasicDetail*>(err.Detail()) != nullptr || detailed(err) != nullptr;
}

void SetTimeoutChecker(TimeoutChecker fn) {
  std::lock_guard lock(checkerMu);
  checker() = std::move(fn);
}

bool IsTimeoutError(const convoy::Error& err) {
  TimeoutChecker fn;
  {
    std::lock_guard lock(checkerMu);
    fn = checker();
  }
  if (fn) return fn(err);
  return rpcerrors::Is(err, ErrRpcTimeout);
}

convoy::Error SyscallError(std::string op, int errnum) {
  return convoy::Error::WithKind(op + ": " + std::strerror(errnum), "syscall", errnum)
      .WithDetail(std::make_shared<SyscallDetail>(errnum));
}

}  // namespace brisk::rpcerrors
