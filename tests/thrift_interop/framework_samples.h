// Random and sized framework records for the interop test, the fuzz
// driver's seeds and the benchmarks. Every record is valid for any reader:
// required nested records are present.
#pragma once

#include <memory>
#include <random>

#include "mgr/framework/framework.h"

namespace convoy::tests {

using FwRng = std::mt19937_64;

std::shared_ptr<framework::TopInfo> RandomTopInfo(FwRng& r);
std::shared_ptr<framework::JobContext> RandomJobContext(FwRng& r);
std::shared_ptr<framework::DebugInfo> RandomDebugInfo(FwRng& r);
std::shared_ptr<framework::Status> RandomStatus(FwRng& r);
std::shared_ptr<framework::CommonResponse> RandomCommonResponse(FwRng& r);
std::shared_ptr<framework::MgrResp> RandomMgrResp(FwRng& r);
std::shared_ptr<framework::MgrReq> RandomMgrReq(FwRng& r);
std::shared_ptr<framework::MGRListJobsReq> RandomListJobsReq(FwRng& r);
std::shared_ptr<framework::MGRListJobsResp> RandomListJobsResp(FwRng& r, size_t maxIds = 6);
std::shared_ptr<framework::MGRVersionResp> RandomVersionResp(FwRng& r);
std::shared_ptr<framework::MultiMGRListLivesResp> RandomLivesResp(FwRng& r);

// A job context as a caller fills it, with `extra` entries in Extra.
std::shared_ptr<framework::JobContext> JobContextWithExtra(size_t extra);
// A job listing of `ids` identifiers spread over the job states.
std::shared_ptr<framework::MGRListJobsResp> ListJobsRespWithIds(size_t ids);

}  // namespace convoy::tests
