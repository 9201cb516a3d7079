#include "bee/progress.h"

#include "bee/migrate_types.h"

namespace convoy::bee {

SubTaskProgressRegistry& SubTaskProgressMap() {
  static SubTaskProgressRegistry* reg = new SubTaskProgressRegistry();  // lives for the process
  return *reg;
}

void ResetSubTaskProgress() {
  auto& reg = SubTaskProgressMap();
  std::unique_lock lk(reg.Lock);
  reg.Map.clear();
}

void PutSubTaskProgress(int64_t subTaskID, int64_t totalObjCount) {
  auto entry = std::make_shared<SubTaskTransferProgress>();
  entry->TotalObjCount = totalObjCount;
  auto& reg = SubTaskProgressMap();
  std::unique_lock lk(reg.Lock);
  reg.Map[subTaskID] = std::move(entry);
}

std::shared_ptr<SubTaskTransferProgress> LookupSubTaskProgress(int64_t subTaskID) {
  auto& reg = SubTaskProgressMap();
  std::shared_lock lk(reg.Lock);
  auto it = reg.Map.find(subTaskID);
  return it == reg.Map.end() ? nullptr : it->second;
}

bool RemoveSubTaskProgress(int64_t subTaskID) {
  auto& reg = SubTaskProgressMap();
  std::unique_lock lk(reg.Lock);
  return reg.Map.erase(subTaskID) > 0;
}

void RecordProgressObjBytes(int64_t subTaskID, int64_t n) {
  auto entry = LookupSubTaskProgress(subTaskID);  // registry lock released here
  if (!entry) return;
  std::lock_guard lk(entry->Mutex);
  entry->TransferBytes += n;
}

void RecordProgressObjCount(int64_t subTaskID, int64_t n) {
  auto entry = LookupSubTaskProgress(subTaskID);
  if (!entry) return;
  std::lock_guard lk(entry->Mutex);
  entry->TransferObjCount += n;
}

std::atomic<int64_t>& TransferredBytesTotal() {
  static std::atomic<int64_t> total{0};
  return total;
}

void MigrateKey::RecordProgressObjBytes(int64_t n) const { bee::RecordProgressObjBytes(SubtaskID, n); }
void MigrateKey::RecordProgressObjCount(int64_t n) const { bee::RecordProgressObjCount(SubtaskID, n); }

}  // namespace convoy::bee
