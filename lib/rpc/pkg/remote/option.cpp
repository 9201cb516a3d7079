#include "lib/rpc/pkg/remote/option.h"

#include "lib/rpc/pkg/utils/fatal.h"

namespace brisk::remote {

namespace {

constexpr const char* kInvalidBound = "invalid BoundHandler: must implement InboundHandler or OutboundHandler";

template <typename T>
void add(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> h, bool front) {
  if (front)
    list.insert(list.begin(), std::move(h));
  else
    list.push_back(std::move(h));
}

void addBound(Option& o, const std::shared_ptr<BoundHandler>& h, bool front) {
  auto in = std::dynamic_pointer_cast<InboundHandler>(h);
  auto out = std::dynamic_pointer_cast<OutboundHandler>(h);
  if (!in && !out) utils::StopProcess(kInvalidBound);
  if (in) add(o.Inbounds, std::move(in), front);
  if (out) add(o.Outbounds, std::move(out), front);
}

}  // namespace

void Option::AppendBoundHandler(const std::shared_ptr<BoundHandler>& h) { addBound(*this, h, false); }
void Option::PrependBoundHandler(const std::shared_ptr<BoundHandler>& h) { addBound(*this, h, true); }

}  // namespace brisk::remote
