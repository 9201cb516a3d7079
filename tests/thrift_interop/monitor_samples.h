// Random and sized executor-protocol messages for the interop test, the
// fuzz driver's seeds and the benchmarks. Every message is valid for any
// reader: nested descriptions and list elements are present.
#pragma once

#include <memory>
#include <random>

#include "convoy/monitor/monitor.h"
#include "lib/rpc/pkg/serviceinfo/service_info.h"

namespace convoy::tests {

using Rng = std::mt19937_64;

std::shared_ptr<monitor::HijackReq> RandomHijackReq(Rng& r);
std::shared_ptr<monitor::BucketInfo> RandomBucketInfo(Rng& r);
std::shared_ptr<monitor::ObjectInfo> RandomObjectInfo(Rng& r);
std::shared_ptr<monitor::GetTransferContentResp> RandomReply(Rng& r, size_t maxObjects = 8);
std::shared_ptr<monitor::GetTransferContentReq> RandomWorkRequest(Rng& r);
std::shared_ptr<monitor::TransferProgress> RandomProgress(Rng& r);
std::shared_ptr<monitor::ObjectReport> RandomObjectReport(Rng& r);
std::shared_ptr<monitor::SubTaskInfo> RandomSubTaskInfo(Rng& r, size_t maxObjects = 8);
std::shared_ptr<monitor::ReportTransferTaskInfoReq> RandomReport(Rng& r, size_t maxSubTasks = 3);
std::shared_ptr<monitor::ReportTransferTaskInfoResp> RandomReportAnswer(Rng& r);
std::shared_ptr<monitor::ReportLaunchedInfoReq> RandomLaunchReport(Rng& r);

// A sub-task reply holding `objects` realistic ObjectInfo entries.
std::shared_ptr<monitor::GetTransferContentResp> ReplyWithObjects(size_t objects);
// A transfer report of one sub-task holding `objects` ObjectReport entries.
std::shared_ptr<monitor::ReportTransferTaskInfoReq> ReportWithObjects(size_t objects);

// A MonitorService descriptor for codec tests: its three methods make their
// generated arguments and result records (as std::shared_ptr in a std::any);
// the handlers do nothing.
std::shared_ptr<const brisk::serviceinfo::ServiceInfo> MonitorServiceForTests();

}  // namespace convoy::tests
