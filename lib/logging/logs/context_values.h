// What a request context adds to the lines logged with it: its key/value
// pairs, an explicit location, a stack dump request and a per-request level.
//
//   ctx = logs::CtxAddKVs(ctx, {{"task", "42"}});
//   logs::CtxInfo(ctx, "copied %d objects", n);   // "... task=42 copied 7 objects"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/context.h"

namespace logs {

// The request log identifier's key (a text value).
inline constexpr std::string_view kLogIDKey = "K_LOGID";
// Key of the stack dump mode set by `CtxStackInfo`.
inline constexpr std::string_view kStackInfoKey = "K_STACK_INFO";

// An explicit "file:line" printed instead of the caller's location.
inline const convoy::ContextKey<std::string> LocationCtxKey{"logs.location"};

using KV = std::pair<std::string, std::string>;

// A context whose lines also carry these pairs, after those already carried.
convoy::Context CtxAddKVs(const convoy::Context& parent, std::vector<KV> kvs);
// The pairs a context carries, in the order added.
std::vector<KV> CtxGetKVs(const convoy::Context& ctx);

// Stack dump modes: the caller's frames, or every task of the process.
enum StackMode : int { StackCaller = 1, StackAll = 2 };
// A context whose lines get the stack dump of that mode appended.
convoy::Context CtxStackInfo(const convoy::Context& parent, int mode);

// A context whose level overrides the logger's own, for loggers that enabled it.
convoy::Context CtxWithLogLevel(const convoy::Context& parent, int level);
std::optional<int> CtxLogLevel(const convoy::Context& ctx);

// key "=" value, wrapped in "{{" and "}}" while secure marking is on.
std::string SecMark(std::string_view key, std::string_view value);
void SetSecureMarking(bool on);

}  // namespace logs
