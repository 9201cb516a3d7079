// Recording a call's events, turning a client panic into an error, and the
// trace controller that starts and finishes tracers around each call.
//
//   ctx = tc.DoStart(ctx, ri);
//   convoy::Error err = call(ctx);
//   tc.DoFinish(ctx, ri, err);
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"
#include "lib/rpc/pkg/stats/event.h"

namespace brisk::rpcinfo {

// Records an event of the call: status Error with the error's text, or
// Info with no text. Nothing without call information or statistics.
void Record(const convoy::Context& ctx, const std::shared_ptr<RPCInfo>& ri, const stats::Event& e,
            const convoy::Error& err);

// The error for a panic caught during a client call ("BRISK: client panic,
// to_service=... to_method=... error=...\nstack=..."), also stored as the
// call's panic value; logged at error level when `logErr`.
convoy::Error ClientPanicToErr(const convoy::Context& ctx, std::string_view panicText,
                               const std::shared_ptr<RPCInfo>& ri, bool logErr);

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual void Finish(const convoy::Context& ctx) = 0;
  virtual convoy::Context Start(const convoy::Context& ctx) = 0;
};

// Filled while a client or server is assembled, only read afterwards.
class TraceController {
 public:
  void Append(std::shared_ptr<Tracer> t) { tracers_.push_back(std::move(t)); }
  bool HasTracer() const { return !tracers_.empty(); }
  // Records RPCStart, then starts the tracers in order; a failing tracer
  // ends the loop, is logged, and the given context comes back.
  convoy::Context DoStart(const convoy::Context& ctx, const std::shared_ptr<RPCInfo>& ri) const;
  // Records RPCFinish, stores the error, finishes the tracers in reverse order.
  void DoFinish(const convoy::Context& ctx, const std::shared_ptr<RPCInfo>& ri, const convoy::Error& err) const;

 private:
  std::vector<std::shared_ptr<Tracer>> tracers_;
};

// HasTracer of a controller that may be absent.
inline bool HasTracer(const TraceController* tc) { return tc != nullptr && tc->HasTracer(); }

}  // namespace brisk::rpcinfo
