// The dialer's error values, recognised by identity, and the mapping of a
// dial context's end onto them.
#pragma once

#include "lib/platform/error.h"

namespace tidewheel {

// "missing address"
const convoy::Error& ErrMissingAddress();
// "operation was canceled"
const convoy::Error& ErrCanceled();
// "i/o timeout"
const convoy::Error& ErrTimeout();

// A context's cancellation becomes ErrCanceled, its deadline ErrTimeout;
// anything else stays.
convoy::Error mapErr(const convoy::Error& err);

}  // namespace tidewheel
