#include "server/config/edition.h"

#include "common/edition/edition.h"

namespace convoy::server::config {

Edition BuildEdition() { return common::IsToolMode() ? Edition::kTool : Edition::kService; }

}  // namespace convoy::server::config
