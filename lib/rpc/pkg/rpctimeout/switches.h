// Process-wide switches of the client's timeout errors: whether fine-grained
// timeout kinds ("canceled by business", "timeout by business") are wanted,
// and how far a caller's own deadline must cut a call short to count as the
// caller's timeout. Nothing changes them at run time.
//
//   if (rpctimeout::LoadGlobalNeedFineGrainedErrCode()) ...
//   convoy::Duration t = rpctimeout::LoadBusinessTimeoutThreshold();   // 50ms
#pragma once

#include "lib/platform/clock.h"

namespace brisk::rpctimeout {

bool LoadGlobalNeedFineGrainedErrCode();
convoy::Duration LoadBusinessTimeoutThreshold();

}  // namespace brisk::rpctimeout
