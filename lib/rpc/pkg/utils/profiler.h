// Profiler labels around pooled tasks. No profiler exists in this system and
// nothing places a profiler record into a context, so both hooks do nothing.
#pragma once

#include "lib/platform/context.h"

namespace brisk::utils {

inline void ProfilerTag(const convoy::Context&) {}
inline void ProfilerUntag(const convoy::Context&) {}

}  // namespace brisk::utils
