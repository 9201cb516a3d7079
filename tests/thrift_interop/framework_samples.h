// Random and sized framework, job-manager and job-sink records for the
// interop tests, the fuzz drivers' seeds and the benchmarks. Every record is
// valid for any reader: required nested records are present.
#pragma once

#include <memory>
#include <random>

#include "mgr/controller/controller.h"
#include "mgr/framework/framework.h"
#include "mgr/manager/manager.h"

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

// Job-manager records. `bigBody` makes a record's stage context 1 MiB.
std::shared_ptr<manager::JobRecord> RandomJobRecord(FwRng& r, bool bigBody = false);
std::shared_ptr<manager::StageRecord> RandomStageRecord(FwRng& r);
std::shared_ptr<manager::JobHistory> RandomJobHistory(FwRng& r);
std::shared_ptr<manager::GetJobReq> RandomGetJobReq(FwRng& r);
std::shared_ptr<manager::DeleteJobReq> RandomDeleteJobReq(FwRng& r);
std::shared_ptr<manager::GetJobResp> RandomGetJobResp(FwRng& r);
std::shared_ptr<manager::ListJobsReq> RandomMgrListJobsReq(FwRng& r);
std::shared_ptr<manager::ListJobsResp> RandomMgrListJobsResp(FwRng& r, size_t maxRecords = 3);
std::shared_ptr<manager::SaveJobReq> RandomSaveJobReq(FwRng& r);
std::shared_ptr<manager::SaveJobAllDataReq> RandomSaveJobAllDataReq(FwRng& r);
std::shared_ptr<controller::ListJobSinkResp> RandomListJobSinkResp(FwRng& r);
std::shared_ptr<controller::SetJobSinkReq> RandomSetJobSinkReq(FwRng& r);

// Job-control records.
std::shared_ptr<manager::SaveJobWithVersionReq> RandomSaveJobWithVersionReq(FwRng& r);
std::shared_ptr<manager::SaveJobWithVersionResp> RandomSaveJobWithVersionResp(FwRng& r);
template <typename Q>
std::shared_ptr<Q> RandomJobControlReq(FwRng& r);  // AbortJobReq, RetryJobReq, RollbackJobReq
std::shared_ptr<manager::DescribeJobsReq> RandomDescribeJobsReq(FwRng& r);
std::shared_ptr<manager::DescribeJobsResp> RandomDescribeJobsResp(FwRng& r, size_t maxRecords = 3);
std::shared_ptr<manager::JobsOperationReq> RandomJobsOperationReq(FwRng& r);
std::shared_ptr<manager::JobsOperationResp> RandomJobsOperationResp(FwRng& r);
std::shared_ptr<manager::MigrateJobDBReq> RandomMigrateJobDBReq(FwRng& r);
std::shared_ptr<manager::MigrateJobDBResp> RandomMigrateJobDBResp(FwRng& r);
// A page of `records` job records, each with bodies of `bodyBytes`.
std::shared_ptr<manager::DescribeJobsResp> DescribeJobsRespWithRecords(size_t records, size_t bodyBytes);

// A job record as the job store returns it, its stage context and reply
// body `bodyBytes` long.
std::shared_ptr<manager::JobRecord> JobRecordWithBodies(size_t bodyBytes);

// A job context as a caller fills it, with `extra` entries in Extra.
std::shared_ptr<framework::JobContext> JobContextWithExtra(size_t extra);
// A job listing of `ids` identifiers spread over the job states.
std::shared_ptr<framework::MGRListJobsResp> ListJobsRespWithIds(size_t ids);

}  // namespace convoy::tests
