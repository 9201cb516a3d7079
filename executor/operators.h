// The two storage operators of a sub-task and the translations between the
// protocol's enumerations and the transfer engine's.
//
//   std::shared_ptr<api::Operator> src = executor::GenSrcOperator(resp);   // first sub-task decides
//   std::shared_ptr<api::Operator> dst = executor::GenDstOperator(resp);
//   report->Status = executor::transStatus(key.Status);
#pragma once

#include <cstdint>
#include <memory>

#include "api/operator.h"
#include "bee/migrate_types.h"
#include "convoy/monitor/monitor.h"

namespace convoy::executor {

// The source operator of the sub-task. The first operator built is kept for
// the process and returned for every later sub-task; none for a protocol
// outside 0..4 or a constructor that gave none (a later call then tries again).
std::shared_ptr<api::Operator> GenSrcOperator(const monitor::GetTransferContentResp& resp);
// The same for the target; a URL list (4) is never a target.
std::shared_ptr<api::Operator> GenDstOperator(const monitor::GetTransferContentResp& resp);

// The operator settings GenSrcOperator and GenDstOperator build from, private
// link applied.
api::BucketInfo SrcOperatorSettings(const monitor::GetTransferContentResp& resp);
api::BucketInfo DstOperatorSettings(const monitor::GetTransferContentResp& resp);

// Whether the file operator keeps a CRC-64 trailer in every file: the
// sub-task's secret algorithm names `algorithm` (letter case ignored, as the
// engine lower-cases it).
bool CrcInFileTail(const monitor::GetTransferContentResp& resp, const char* algorithm);

// Protocol "None" 1 -> OverWriteNone, "LastModify" 2 -> OverWriteLastModify,
// anything else -> OverWriteForce.
bee::OverWritePolicy transOverwritePolicy(int64_t policy);
// Success -> Success, NotExist -> NotExist, Skip -> Skip, everything else -> Failed.
monitor::TransferObjectStatus transStatus(bee::MigStatus status);

// Empties both operator slots (tests).
void ResetOperatorSlots();

}  // namespace convoy::executor
