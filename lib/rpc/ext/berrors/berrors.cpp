#include "lib/rpc/ext/berrors/berrors.h"

#include <mutex>
#include <vector>

#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/trans_error.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/status/status.h"

namespace brisk::ext::berrors {

namespace re = brisk::rpcerrors;

const convoy::Error ErrUserCircuitbreak =
    re::WithCause(re::ErrForbiddenByCircuitbreaker, convoy::Error::New("user error circuitbreak"));
const convoy::Error ErrRejectLoadbotRequest =
    re::WithCause(re::ErrRequestForbidden, convoy::Error::New("reject loadbot request"));
const convoy::Error ErrForbiddenByDegradation =
    re::WithCause(re::ErrRequestForbidden, convoy::Error::New("forbidden by degradation"));

namespace {

// Keys are error values, matched by identity.
const std::vector<std::pair<convoy::Error, int>>& codeTable() {
  static const std::vector<std::pair<convoy::Error, int>> table = {
      {ErrUserCircuitbreak, 122},
      {ErrRejectLoadbotRequest, 120},
      {ErrForbiddenByDegradation, 104},
      {re::ErrServiceCircuitbreak, 101},
      {re::ErrInstanceCircuitbreak, 102},
      {re::ErrServiceDiscoveryError, 113},
      {re::ErrGetConnectionError, 112},
      {re::ErrRpcTimeout, 103},
      {re::ErrCanceledByBusiness, 123},
      {re::ErrTimeoutByBusiness, 124},
      {re::ErrRequestForbidden, 115},
      {re::ErrRemoteOrNetworkError, 119},
      {re::ErrNoMoreInstancesToRetry, 108},
      {re::ErrRequestTooFrequent, 121},
      {re::ErrRetryError, 110},
  };
  return table;
}

std::pair<int, bool> lookup(const convoy::Error& e) {
  for (const auto& [k, code] : codeTable())
    if (k == e) return {code, true};
  return {-1, false};
}

// Whether any link of the chain is `basic` or a detailed error of it.
bool chainHas(const convoy::Error& err, const convoy::Error& basic) { return re::Is(err, basic); }

}  // namespace

std::pair<int, bool> GetErrorCode(const convoy::Error& err) {
  if (!err) return {-1, false};
  convoy::Error e = err;
  bool network = false;
  if (re::IsBriskError(e)) {
    if (auto r = lookup(e); r.second) return r;
    if (chainHas(e, re::ErrRetryError)) return {110, true};
    if (chainHas(e, re::ErrRemoteOrNetworkError)) {
      network = true;
      if (auto c = e.Cause()) e = c;
    }
    if (auto kind = re::ErrorType(e)) {
      if (auto r = lookup(kind); r.second) return r;
    }
  }
  if (const auto* te = remote::AsTransError(e)) return {te->typeID, true};
  if (const auto* pi = perrors::Info(e); pi && pi->family == perrors::Family::ThriftApplication)
    return {pi->typeId, true};
  if (const auto* st = status::StatusOfError(e)) return {static_cast<int>(status::Status::FromProto(*st).Code()), true};
  if (network) return {119, true};
  return {-1, false};
}

bool isTimeoutError(const convoy::Error& err) {
  if (!err) return false;
  if (re::Is(err, re::ErrRpcTimeout)) return true;
  return GetErrorCode(err).first == 1204;
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] { re::SetTimeoutChecker(&isTimeoutError); });
}

}  // namespace brisk::ext::berrors
