// Whether something already listens at an address: a server checks its port
// before it starts, so a second copy fails with a clear error.
//
//   if (Error err = CheckPortInUse("127.0.0.1:8080")) return err;   // Is(err, ErrAddressInUse)
#pragma once

#include <chrono>
#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace convoy::common {

// Connects to "host:port" within `timeout` and closes at once. A connection
// that succeeds gives "listen at <address> failed" wrapping ErrAddressInUse;
// one that fails (or an address that does not resolve) gives none.
Error CheckPortInUse(const std::string& address, Duration timeout = std::chrono::seconds(1));

}  // namespace convoy::common
