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

// A realistic create request with `prefixes` source prefixes and `windows`
// bandwidth windows.
std::shared_ptr<server::CreateObjectMigrateTaskReq> CreateRequestWith(size_t prefixes, size_t windows);

}  // namespace convoy::tests
