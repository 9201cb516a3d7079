// Random and sized API records (the task-definition family and the records
// that embed it) for the interop test, the fuzz drivers' seeds and the
// benchmarks. Every record is valid for any reader: required nested records
// and list elements are present.
#pragma once

#include <memory>
#include <random>

#include "convoy/server/server.h"

namespace convoy::tests {

using ApiRng = std::mt19937_64;

std::shared_ptr<server::ObjectEndpoint> RandomObjectEndpoint(ApiRng& r);
std::shared_ptr<server::PrivateLinkMeta> RandomPrivateLinkMeta(ApiRng& r);
std::shared_ptr<server::RenameFilter> RandomRenameFilter(ApiRng& r);
std::shared_ptr<server::IncreaseMigrate> RandomIncreaseMigrate(ApiRng& r);
std::shared_ptr<server::TimeBandwidth> RandomTimeBandwidth(ApiRng& r);
std::shared_ptr<server::IncreaseMigrateInfo> RandomIncreaseMigrateInfo(ApiRng& r);
std::shared_ptr<server::CreateObjectMigrateTaskReq> RandomCreateObjectMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::CreateFailureMigrateTaskReq> RandomCreateFailureMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::ModifyObjectMigrateTaskReq> RandomModifyObjectMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::DeleteMigrateTaskReq> RandomDeleteMigrateTaskReq(ApiRng& r);

std::shared_ptr<server::TaskProgress> RandomTaskProgress(ApiRng& r);
std::shared_ptr<server::IncreasesProgress> RandomIncreasesProgress(ApiRng& r);
std::shared_ptr<server::MigrateTimeRange> RandomMigrateTimeRange(ApiRng& r);
std::shared_ptr<server::ObjectMigrateTaskInfo> RandomObjectMigrateTaskInfo(ApiRng& r);
std::shared_ptr<server::QueryObjectMigrateTaskReq> RandomQueryObjectMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::QueryObjectMigrateTaskResp> RandomQueryObjectMigrateTaskResp(ApiRng& r);
std::shared_ptr<server::MigrateTaskInfo> RandomMigrateTaskInfo(ApiRng& r);
std::shared_ptr<server::ListMigrateTaskReq> RandomListMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::ListMigrateTaskResp> RandomListMigrateTaskResp(ApiRng& r, size_t maxEntries = 4);
std::shared_ptr<server::CheckObjectEndpointConnectReq> RandomCheckObjectEndpointConnectReq(ApiRng& r);
std::shared_ptr<server::CheckObjectEndpointConnectResp> RandomCheckObjectEndpointConnectResp(ApiRng& r);
std::shared_ptr<server::StopMigrateTaskReq> RandomStopMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::ResumeMigrateTaskReq> RandomResumeMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::DetectServerStatusResp> RandomDetectServerStatusResp(ApiRng& r);
std::shared_ptr<server::RegionMap> RandomRegionMap(ApiRng& r);
std::shared_ptr<server::ListRegionResp> RandomListRegionResp(ApiRng& r);
std::shared_ptr<server::GetDefaultNoxDomainResp> RandomGetDefaultNoxDomainResp(ApiRng& r);
std::shared_ptr<server::GetENITrustPolicyResp> RandomGetENITrustPolicyResp(ApiRng& r);
std::shared_ptr<server::ListAccountResp> RandomListAccountResp(ApiRng& r);
std::shared_ptr<server::GetPreSignUrlReq> RandomGetPreSignUrlReq(ApiRng& r);
std::shared_ptr<server::GetPreSignUrlResp> RandomGetPreSignUrlResp(ApiRng& r);
std::shared_ptr<server::GetPreSignURLListReq> RandomGetPreSignURLListReq(ApiRng& r);
std::shared_ptr<server::GetPreSignURLListResp> RandomGetPreSignURLListResp(ApiRng& r);
std::shared_ptr<server::SkipFailedReq> RandomSkipFailedReq(ApiRng& r);
std::shared_ptr<server::SkipFailedResp> RandomSkipFailedResp(ApiRng& r);
std::shared_ptr<server::ListBucketsReq> RandomListBucketsReq(ApiRng& r);
std::shared_ptr<server::ListBucketsResp> RandomListBucketsResp(ApiRng& r);
std::shared_ptr<server::DeviceInfo> RandomDeviceInfo(ApiRng& r);
std::shared_ptr<server::QueryDeviceOverviewResp> RandomQueryDeviceOverviewResp(ApiRng& r);

std::shared_ptr<server::BasicConfig> RandomBasicConfig(ApiRng& r);
std::shared_ptr<server::AdvanceConfig> RandomAdvanceConfig(ApiRng& r);
std::shared_ptr<server::BucketAccessConfig> RandomBucketAccessConfig(ApiRng& r);
std::shared_ptr<server::TargetBucketConfig> RandomTargetBucketConfig(ApiRng& r);
std::shared_ptr<server::ObjectSourceConfig> RandomObjectSourceConfig(ApiRng& r);
std::shared_ptr<server::UrlSourceConfig> RandomUrlSourceConfig(ApiRng& r);
std::shared_ptr<server::Source> RandomSource(ApiRng& r);
std::shared_ptr<server::CreateDataMigrateTaskReq> RandomCreateDataMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::CreateDataMigrateTaskResp> RandomCreateDataMigrateTaskResp(ApiRng& r);
std::shared_ptr<server::ConvoyTaskProgress> RandomConvoyTaskProgress(ApiRng& r);
std::shared_ptr<server::TaskReport> RandomTaskReport(ApiRng& r);
std::shared_ptr<server::QueryDataMigrateTaskReq> RandomQueryDataMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::QueryDataMigrateTaskResp> RandomQueryDataMigrateTaskResp(ApiRng& r);
std::shared_ptr<server::StopDataMigrateTaskReq> RandomStopDataMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::ResumeDataMigrateTaskReq> RandomResumeDataMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::CreateFailureDataMigrateTaskReq> RandomCreateFailureDataMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::CreateFailureDataMigrateTaskResp> RandomCreateFailureDataMigrateTaskResp(ApiRng& r);
std::shared_ptr<server::ListDataMigrateTaskReq> RandomListDataMigrateTaskReq(ApiRng& r);
std::shared_ptr<server::ConvoyTaskInfo> RandomConvoyTaskInfo(ApiRng& r);
std::shared_ptr<server::ListDataMigrateTaskResp> RandomListDataMigrateTaskResp(ApiRng& r);

// A list reply of `entries` tasks, each with its progress.
std::shared_ptr<server::ListMigrateTaskResp> ListReplyWith(size_t entries);

// A realistic create request with `prefixes` source prefixes and `windows`
// bandwidth windows.
std::shared_ptr<server::CreateObjectMigrateTaskReq> CreateRequestWith(size_t prefixes, size_t windows);

}  // namespace convoy::tests
