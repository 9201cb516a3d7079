#include "api/op_log.h"

#include <memory>
#include <mutex>

#include "lib/logging/log.h"

namespace convoy::api {
namespace {

std::mutex& hookMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<OperatorLogHook>& hookRef() {
  static std::shared_ptr<OperatorLogHook> hook;
  return hook;
}

}  // namespace

OperatorLogHook SetOperatorLogHook(OperatorLogHook hook) {
  std::lock_guard<std::mutex> lock(hookMu());
  std::shared_ptr<OperatorLogHook> old = std::move(hookRef());
  hookRef() = hook ? std::make_shared<OperatorLogHook>(std::move(hook)) : nullptr;
  return old ? *old : OperatorLogHook{};
}

void opLogLine(std::string_view level, const std::string& line) {
  std::shared_ptr<OperatorLogHook> hook;
  {
    std::lock_guard<std::mutex> lock(hookMu());
    hook = hookRef();
  }
  if (hook) {
    (*hook)(level, line);
    return;
  }
  if (level == "debug") {
    logging::Debug("%s", line);
  } else if (level == "warn") {
    logging::Warn("%s", line);
  } else if (level == "error") {
    logging::Error("%s", line);
  } else {
    logging::Info("%s", line);
  }
}

}  // namespace convoy::api
