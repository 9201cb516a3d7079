// Business-status errors: a handler's application code, message and extra
// map that travel to the caller; the gRPC variant also carries an RPC status.
//
//   auto biz = rpcerrors::NewBizStatusError(1001, "quota exceeded");
//   biz->SetBizExtra("tenant", "t1");
//   return rpcerrors::AsError(biz);         // the handler's error
//   ...
//   if (auto [b, ok] = rpcerrors::FromBizStatusError(err); ok) use(b->BizStatusCode());
//
// Errors are immutable values here: change a business-status error (append
// to its message, set extras) before turning it into an error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib/platform/error.h"
#include "lib/rpc/pkg/status/status.h"

namespace brisk::rpcerrors {

using BizExtraMap = std::map<std::string, std::string>;

class BizStatusErrorIface {
 public:
  virtual ~BizStatusErrorIface() = default;
  // Absent until the first extra is set.
  virtual std::optional<BizExtraMap> BizExtra() const = 0;
  virtual std::string BizMessage() const = 0;
  virtual int32_t BizStatusCode() const = 0;
  virtual std::string Error() const = 0;
};

class BizStatusError : public BizStatusErrorIface {
 public:
  BizStatusError(int32_t code, std::string msg) : code_(code), msg_(std::move(msg)) {}
  std::optional<BizExtraMap> BizExtra() const override { return extra_; }
  std::string BizMessage() const override { return msg_; }
  int32_t BizStatusCode() const override { return code_; }
  // "biz error: code=%d, msg=%s"
  std::string Error() const override;
  // Adds " text" to the message; an empty text changes nothing.
  void AppendBizMessage(std::string_view text);
  void SetBizExtra(std::string key, std::string value);
  void SetBizExtraMap(BizExtraMap extra) { extra_ = std::move(extra); }

 private:
  int32_t code_;
  std::string msg_;
  std::optional<BizExtraMap> extra_;
};

class GRPCStatusIface {
 public:
  virtual ~GRPCStatusIface() = default;
  virtual status::Status GRPCStatus() const = 0;
  virtual void SetGRPCStatus(status::Status s) = 0;
};

class GRPCBizStatusError final : public BizStatusError, public GRPCStatusIface {
 public:
  using BizStatusError::BizStatusError;
  // Made on first use (code 13, the business message) and kept afterwards.
  status::Status GRPCStatus() const override;
  void SetGRPCStatus(status::Status s) override;

 private:
  mutable std::mutex mu_;
  mutable std::optional<status::Status> status_;
};

std::shared_ptr<BizStatusError> NewBizStatusError(int32_t code, std::string msg);
std::shared_ptr<BizStatusError> NewBizStatusErrorWithExtra(int32_t code, std::string msg, BizExtraMap extra);
std::shared_ptr<BizStatusErrorIface> NewGRPCBizStatusErrorWithExtra(int32_t code, std::string msg,
                                                                    BizExtraMap extra);

// The error value of a business-status error (its text is Error() now);
// empty for null.
convoy::Error AsError(std::shared_ptr<BizStatusErrorIface> biz);
// The first business-status error along the chain, with true; null and
// false for no error or none found.
std::pair<std::shared_ptr<BizStatusErrorIface>, bool> FromBizStatusError(const convoy::Error& err);

}  // namespace brisk::rpcerrors
