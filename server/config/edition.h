// The edition this program was built as, in the configuration's terms.
#pragma once

#include "server/config/config.h"

namespace convoy::server::config {

// Tool or service, as fixed when the program was linked.
Edition BuildEdition();

}  // namespace convoy::server::config
