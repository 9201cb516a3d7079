#include "lib/rpc/pkg/rpcerrors/err_chain.h"

#include <memory>

namespace brisk::rpcerrors {

std::string ErrChain::Error() const {
  std::string out;
  const std::string& sep = sep_ ? *sep_ : std::string(" | ");
  for (size_t i = 0; i < errs_.size(); ++i) {
    if (i > 0) out += sep;
    out += errs_[i].Text();
  }
  return out;
}

convoy::Error ErrChain::ToError() const {
  if (errs_.empty()) return {};
  auto detail = std::make_shared<ErrChainDetail>();
  detail->errs = errs_;
  return convoy::Error::New(Error()).WithDetail(std::move(detail));
}

}  // namespace brisk::rpcerrors
