// The multi-prefix walk shared by the S3 and Nox listings: several prefixes
// listed in byte order as one listing, resumable through NextPrefix.
//
//   ReqListObjects req{.Bucket = "b", .MaxKeys = 1000, .PrefixList = {"logs/", "img/"}};
//   auto page = api::listMultiPrefix(req, [&](ReqListObjects& r) { return op.ListObjectsWithOnePrefix(r); });
#pragma once

#include <functional>

#include "api/operator.h"

namespace convoy::api {

// Lists one prefix (`Prefix` of the request); gives at least `MaxKeys`
// entries or a page that is not truncated.
using OnePrefixLister = std::function<OpResult<RespListObjects>(ReqListObjects&)>;

// Walks the request's PrefixList (and Prefix) in byte order with the lister.
// Changes the request's Prefix, MaxKeys and Marker in place.
OpResult<RespListObjects> listMultiPrefix(ReqListObjects& req, const OnePrefixLister& lister);

}  // namespace convoy::api
