// The fault guard of long-lived workers: a fault escaping the worker's body is
// logged with its stack and counted, and the worker ends normally instead of
// taking the process down.
//
//   std::jthread t([&] { Recover([&] { detectorLoop(); }); });
#pragma once

#include <functional>
#include <string>

namespace convoy::common {

// Runs `body`; an escaping exception is logged at Error "detector panic
// happens: %v, stack: %s" and adds 1 to the counter "panic.err".
void Recover(const std::function<void()>& body);

// The exception being handled (call inside a catch block): its message and a
// stack text (the throw site's for a convoy::Fault, else where it was caught).
struct CaughtFault {
  std::string what;
  std::string stack;
};
CaughtFault DescribeCurrentException();

}  // namespace convoy::common
