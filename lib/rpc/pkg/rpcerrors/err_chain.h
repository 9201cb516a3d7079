// ErrChain: several errors as one, their texts joined by a separator
// (" | " unless another is set). Used to report every close error of a client.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/platform/error.h"

namespace brisk::rpcerrors {

struct ErrChainDetail : convoy::ErrorDetail {
  std::vector<convoy::Error> errs;
};

class ErrChain {
 public:
  void UseSeparator(std::string sep) { sep_ = std::move(sep); }
  // Callers append only errors that are set.
  void Append(convoy::Error err) { errs_.push_back(std::move(err)); }
  bool HasError() const { return !errs_.empty(); }
  std::string Error() const;
  const std::vector<convoy::Error>& Errors() const { return errs_; }
  // The chain as one error value with the joined text (empty when none);
  // like the chain itself it wraps none of its errors, which stay reachable
  // through As<ErrChainDetail>.
  convoy::Error ToError() const;

 private:
  std::vector<convoy::Error> errs_;
  std::optional<std::string> sep_;
};

}  // namespace brisk::rpcerrors
