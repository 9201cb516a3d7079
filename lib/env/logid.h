// Request log identifiers: "02", the wall-clock milliseconds, the local
// address as 32 hexadecimal digits and 6 random hexadecimal digits; and the
// context values that carry one ("K_LOGID") or other call metadata.
//
//   std::string id = env::logid::GenLogID();            // 53 characters today
//   ctx = env::ctxvalues::SetLogID(ctx, id);
//   env::ctxvalues::LogIDDefault(ctx);                  // id, or "-"
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "lib/env/local_addr.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"

namespace env::logid {

// Makes identifiers for one address; the address part is computed once.
class Generator {
 public:
  // `local` is the chosen local address (nullopt: 32 zero digits).
  explicit Generator(const std::optional<IPBytes>& local, convoy::Clock* clock = nullptr);
  std::string GenLogID() const;
  const std::string& addressPart() const { return addr_; }

 private:
  std::string addr_;
  convoy::Clock& clock_;
};

// The process-wide generator over the environment's local address.
std::string GenLogID();
// Kept for start-up order; does nothing.
void NewLogID();

}  // namespace env::logid

namespace env::ctxvalues {

inline constexpr std::string_view kLogIDKey = "K_LOGID";

convoy::Context SetLogID(const convoy::Context& ctx, std::string id);
// The identifier and whether one (a text, or a present pointer to one) is there.
std::pair<std::string, bool> LogID(const convoy::Context* ctx);
inline std::pair<std::string, bool> LogID(const convoy::Context& ctx) { return LogID(&ctx); }
std::string LogIDDefault(const convoy::Context* ctx);
inline std::string LogIDDefault(const convoy::Context& ctx) { return LogIDDefault(&ctx); }

}  // namespace env::ctxvalues
