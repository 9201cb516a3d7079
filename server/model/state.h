// The stored state of a migration task and its names.
#pragma once

#include <cstdint>
#include <string>

namespace convoy::server::model {

enum class State : int8_t {
  QUEUEING = 0,
  RECOVERING = 1,
  LAUNCHING = 2,
  PREPARING = 3,
  TRANSFERRING = 4,
  VERIFYING = 5,
  SUSPENDED = 6,
  SUCCESS = 7,
  STOPPING = 8,
  STOPPED = 9,
  CANCELED = 10,
  FAILURE = 11,
  EDITABLE_STOPPED = 12,
  EDITABLE_FAILURE = 13,
};

// "QUEUEING" ... "EDITABLE_FAILURE"; "INVALID_STATE" for any other value.
std::string ToString(State s);

}  // namespace convoy::server::model
