// The extension layer's context keys: the log id ("K_LOGID"), the
// environment tag ("K_ENV") and the per-call trace record's log id.
#pragma once

#include <memory>
#include <string>

#include "lib/platform/context.h"

namespace brisk::localsession {

inline constexpr const char* kLogIDKey = "K_LOGID";
inline constexpr const char* kEnvKey = "K_ENV";

// True when the context holds a non-empty text under "K_LOGID".
bool HasLogIDInCtx(const convoy::Context& ctx);
convoy::Context NewCtxWithEnv(const convoy::Context& ctx, std::string env);
// The non-empty text under "K_ENV", else `def`.
std::string GetEnvFromCtx(const convoy::Context& ctx, const std::string& def);

// The extension layer's per-call trace record; only the log id is used here.
class TraceInfo {
 public:
  void SetLogID(std::string id) { logID_ = std::move(id); }
  const std::string& LogID() const { return logID_; }

 private:
  std::string logID_;
};

convoy::Context WithTraceInfo(const convoy::Context& ctx, std::shared_ptr<TraceInfo> ti);
std::shared_ptr<TraceInfo> GetTraceInfo(const convoy::Context& ctx);
// Sets the log id of the context's trace record; nothing without one.
void SetCtxLogIDPointer(const convoy::Context& ctx, std::string logID);

}  // namespace brisk::localsession
