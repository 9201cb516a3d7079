// The process-wide address ("host:port") of the web controller that outside
// service calls go through. The service's start-up fills it from its
// configuration; it stays empty in the tool's command processes.
#pragma once

#include <string>

namespace convoy::common {

void SetWebControllerEndpoint(std::string hostPort);
std::string WebControllerEndpoint();

}  // namespace convoy::common
