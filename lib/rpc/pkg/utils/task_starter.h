// The process-wide task-start hook: every short background task of the
// framework starts through `TaskStarter`, which by default runs it on the
// base kit's default worker pool (the pool catches and logs a fault).
//
//   brisk::utils::TaskStarter(ctx, [] { dispatch(); });
//   brisk::utils::RecoverHostFuncWithInfo(ctx, [] { readLoop(); },
//                                         brisk::utils::NewBasicInfo("peer", "10.0.0.2:80"));
#pragma once

#include <functional>
#include <string>

#include "lib/platform/context.h"

namespace brisk::utils {

using Task = std::function<void()>;
using TaskStarterFunc = std::function<void(const convoy::Context&, Task)>;

// Starts `task` in the background through the installed hook.
void TaskStarter(const convoy::Context& ctx, Task task);
// Installs the hook (start-up only); null restores the default start.
void SetTaskStarter(TaskStarterFunc fn);
// The default start: profiler tags around the task, the caller's worker
// labels handed over, and the base kit's default pool.
void DefaultTaskStart(const convoy::Context& ctx, Task task);

// Who a background task serves, for its panic log. Records are recycled.
struct Info {
  std::string RemoteService;
  std::string RemoteAddr;
};

// A record from the recycling pool with both fields set.
Info* NewBasicInfo(std::string remoteService, std::string remoteAddr);
// The shared record with both fields empty; it is never recycled.
Info* EmptyInfo();

// Starts `task` through TaskStarter; a fault inside it is logged with the
// remote party and the stack and goes no further. `info` is taken over and
// recycled when the task ends.
void RecoverHostFuncWithInfo(const convoy::Context& ctx, Task task, Info* info);

namespace internal {
// Size of the info free list (tests).
size_t infoPoolSize();
}  // namespace internal

}  // namespace brisk::utils
