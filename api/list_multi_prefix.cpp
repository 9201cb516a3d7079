#include "api/list_multi_prefix.h"

#include <algorithm>

#include "common/metrics_client.h"
#include "api/op_log.h"
#include "lib/platform/format.h"

namespace convoy::api {

OpResult<RespListObjects> listMultiPrefix(ReqListObjects& req, const OnePrefixLister& lister) {
  if (req.PrefixList.empty()) {
    opLog("debug", "listMultiPrefix handle one prefix:%v", req.Prefix);
    return lister(req);
  }
  const int64_t budget = req.MaxKeys;
  std::vector<std::string> prefixes = req.PrefixList;
  if (req.Prefix) prefixes.push_back(*req.Prefix);
  std::sort(prefixes.begin(), prefixes.end());

  RespListObjects out;
  for (size_t i = 0; i < prefixes.size(); ++i) {
    const std::string& p = prefixes[i];
    if (!req.NextPrefix.empty() && p < req.NextPrefix) continue;
    req.MaxKeys = static_cast<int32_t>(budget - static_cast<int64_t>(out.Keys.size()));
    req.Prefix = p;
    auto page = lister(req);
    if (!page) return page;
    for (ObjectEntry& e : page->Keys) out.Keys.push_back(std::move(e));
    const bool last = i + 1 == prefixes.size();
    if (static_cast<int64_t>(out.Keys.size()) >= budget || (!page->IsTruncated && last)) {
      out.IsTruncated = page->IsTruncated || !last;
      out.NextPrefix = p;
      out.NextMarker = page->NextMarker;
      return out;
    }
    req.Marker.clear();
  }
  if (auto m = common::GetMetricsClientV2()) m->EmitCounter("multi.prefix", 1, {{"status", "fail"}});
  return OpFail(ErrInner, Errorf("list multiprefix failed, req = %+v", req));
}

}  // namespace convoy::api
