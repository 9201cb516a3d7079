// The identity of the running worker and its inheritable label set.
//
// A worker is a thread, or a task that the framework started on a pooled
// thread: every task started through `InheritWorker` gets a fresh worker id
// for as long as it runs, and a copy of the starting worker's labels.
//
//   pool.Submit(brisk::utils::InheritWorker([] { ... sees the caller's labels ... }));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace brisk::utils {

using Labels = std::map<std::string, std::string>;
using LabelSet = std::shared_ptr<const Labels>;

// The running worker's id (never 0; stable while the worker runs).
uint64_t CurrentWorkerID();
// The running worker's label set, null when it has none.
LabelSet CurrentLabels();
// Replaces the running worker's label set as a whole.
void SetCurrentLabels(LabelSet labels);

// Wraps `task` so that it runs as a new worker carrying the caller's labels
// as they are now; the thread's own id and labels come back afterwards.
std::function<void()> InheritWorker(std::function<void()> task);

}  // namespace brisk::utils
