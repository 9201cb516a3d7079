#include "lib/rpc/pkg/utils/worker_local.h"

#include <atomic>

namespace brisk::utils {
namespace {

std::atomic<uint64_t> nextID{1};

struct WorkerState {
  uint64_t id = nextID.fetch_add(1);
  LabelSet labels;
};

thread_local WorkerState current;

}  // namespace

uint64_t CurrentWorkerID() { return current.id; }
LabelSet CurrentLabels() { return current.labels; }
void SetCurrentLabels(LabelSet labels) { current.labels = std::move(labels); }

std::function<void()> InheritWorker(std::function<void()> task) {
  return [labels = current.labels, task = std::move(task)] {
    WorkerState saved = current;
    current.id = nextID.fetch_add(1);
    current.labels = labels;
    struct Restore {
      WorkerState& s;
      ~Restore() { current = std::move(s); }
    } restore{saved};
    task();
  };
}

}  // namespace brisk::utils
