#include "lib/env/logid.h"

#include <chrono>
#include <memory>

#include "lib/basekit/fastrand.h"
#include "lib/env/env.h"

namespace env::logid {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

Generator::Generator(const std::optional<IPBytes>& local, convoy::Clock* clock)
    : clock_(clock ? *clock : convoy::RealClock()) {
  if (local && (local->size() == 16 || local->size() == 4)) {
    IPBytes b = *local;
    if (b.size() == 4) b.insert(b.begin(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff});
    for (uint8_t byte : b) {
      addr_.push_back(kHex[byte >> 4]);
      addr_.push_back(kHex[byte & 0xf]);
    }
  } else {
    addr_.assign(32, '0');
  }
}

std::string Generator::GenLogID() const {
  uint32_t r = basekit::fastrand::Uint32n(15728640) + 1048576;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now().time_since_epoch()).count();
  std::string out;
  out.reserve(53);
  out += "02";
  out += std::to_string(ms);
  out += addr_;
  char hex[8];
  int n = 0;
  for (int shift = 20; shift >= 0; shift -= 4) hex[n++] = kHex[(r >> shift) & 0xf];
  out.append(hex, n);
  return out;
}

std::string GenLogID() {
  static const Generator gen(Default().localAddrs().GetLocalIP());
  return gen.GenLogID();
}

void NewLogID() {}

}  // namespace env::logid

namespace env::ctxvalues {

convoy::Context SetLogID(const convoy::Context& ctx, std::string id) {
  return convoy::WithValue(ctx, std::string(kLogIDKey), std::any(std::move(id)));
}

std::pair<std::string, bool> LogID(const convoy::Context* ctx) {
  if (!ctx) return {"", false};
  const std::any* v = ctx->Value(kLogIDKey);
  if (!v) return {"", false};
  if (auto* s = std::any_cast<std::string>(v)) return {*s, true};
  if (auto* p = std::any_cast<const std::string*>(v); p && *p) return {**p, true};
  if (auto* p = std::any_cast<std::string*>(v); p && *p) return {**p, true};
  if (auto* p = std::any_cast<std::shared_ptr<const std::string>>(v); p && *p) return {**p, true};
  if (auto* p = std::any_cast<std::shared_ptr<std::string>>(v); p && *p) return {**p, true};
  return {"", false};
}

std::string LogIDDefault(const convoy::Context* ctx) {
  auto [id, ok] = LogID(ctx);
  return id.empty() ? "-" : id;
}

}  // namespace env::ctxvalues
