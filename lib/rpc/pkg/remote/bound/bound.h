// Bound handlers of the transport pipeline: the server limiter handler
// (connection and request-rate limits) and the trans-meta handler, which runs
// the metadata handlers on every message sent and received.
#pragma once

#include <memory>
#include <vector>

#include "lib/rpc/pkg/limiter/limiter.h"
#include "lib/rpc/pkg/remote/trans_handler.h"

namespace brisk::remote::bound {

// `reporter` may be null. With `qpsLimitPostDecode` the rate applies to each
// decoded request, else to each read event.
std::shared_ptr<InboundHandler> NewServerLimiterHandler(std::shared_ptr<limiter::ConcurrencyLimiter> conLimit,
                                                        std::shared_ptr<limiter::RateLimiter> qpsLimit,
                                                        std::shared_ptr<limiter::LimitReporter> reporter,
                                                        bool qpsLimitPostDecode);

std::shared_ptr<DuplexBoundHandler> NewTransMetaHandler(std::vector<std::shared_ptr<MetaHandler>> mhs);

}  // namespace brisk::remote::bound
