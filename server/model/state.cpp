#include "server/model/state.h"

namespace convoy::server::model {

std::string ToString(State s) {
  static constexpr const char* kNames[] = {
      "QUEUEING", "RECOVERING", "LAUNCHING", "PREPARING", "TRANSFERRING", "VERIFYING",        "SUSPENDED",
      "SUCCESS",  "STOPPING",   "STOPPED",   "CANCELED",  "FAILURE",      "EDITABLE_STOPPED", "EDITABLE_FAILURE",
  };
  auto v = static_cast<int>(s);
  if (v < 0 || v >= static_cast<int>(std::size(kNames))) return "INVALID_STATE";
  return kNames[v];
}

}  // namespace convoy::server::model
