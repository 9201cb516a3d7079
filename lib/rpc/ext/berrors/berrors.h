// Numeric codes of RPC call errors, for traces, access logs and metrics, and
// the process-wide timeout test that counts a code 1204 as a timeout too.
//
//   auto [code, known] = berrors::GetErrorCode(err);   // 103 for "rpc timeout"
//   berrors::Install();                                 // once at start-up
#pragma once

#include <utility>

#include "lib/platform/error.h"

namespace brisk::ext::berrors {

// The extension module's own error values.
extern const convoy::Error ErrUserCircuitbreak;       // "forbidden by circuitbreaker", cause "user error circuitbreak"
extern const convoy::Error ErrRejectLoadbotRequest;   // "request forbidden", cause "reject loadbot request"
extern const convoy::Error ErrForbiddenByDegradation; // "request forbidden", cause "forbidden by degradation"

// (code, true) for a known error; (-1, false) otherwise and for no error.
std::pair<int, bool> GetErrorCode(const convoy::Error& err);

// The chain holds "rpc timeout", or the error's code is 1204.
bool isTimeoutError(const convoy::Error& err);

// Installs isTimeoutError as the framework's timeout test; idempotent. The
// client and server assemblies call it before their first call.
void Install();

}  // namespace brisk::ext::berrors
