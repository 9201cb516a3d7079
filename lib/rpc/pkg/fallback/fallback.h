// A fallback policy: after a call (with its retries) the client hands the
// call's error, or the business status its reply carried, with the call's
// argument and result records to an application function, which may fill
// the result or return another error.
//
//   auto fb = NewFallbackPolicy([](const convoy::Context&, utils::BriskArgs& args, utils::BriskResult& res,
//                                  const convoy::Error& err) -> convoy::Error {
//     res.SetSuccess(std::any(cachedReply()));
//     return {};
//   });
//   fb->EnableReportAsFallback();
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <utility>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"
#include "lib/rpc/pkg/utils/args.h"

namespace brisk::fallback {

using Func = std::function<convoy::Error(const convoy::Context& ctx, utils::BriskArgs& args,
                                         utils::BriskResult& result, const convoy::Error& err)>;

class Policy {
 public:
  explicit Policy(Func f) : fallbackFunc_(std::move(f)) {}

  // Reports the fallback's error to tracers in place of the call's.
  Policy& EnableReportAsFallback() {
    reportAsFallback_ = true;
    return *this;
  }

  // The error the call ends with, and whether tracers see it as the call's.
  // `args` and `result` are the call's records (std::shared_ptr<T> in the any).
  std::pair<convoy::Error, bool> DoIfNeeded(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                            const std::any& args, const std::any& result,
                                            const convoy::Error& err) const;

 private:
  Func fallbackFunc_;
  bool reportAsFallback_ = false;
};

std::shared_ptr<Policy> NewFallbackPolicy(Func f);

// Null policy: the error unchanged and no report.
std::pair<convoy::Error, bool> DoIfNeeded(const Policy* p, const convoy::Context& ctx,
                                          const std::shared_ptr<rpcinfo::RPCInfo>& ri, const std::any& args,
                                          const std::any& result, const convoy::Error& err);

// The error to hand the fallback and whether a fallback of it may be reported.
std::pair<convoy::Error, bool> getBizErrIfExist(const std::shared_ptr<rpcinfo::RPCInfo>& ri, const convoy::Error& err);

}  // namespace brisk::fallback
