// The progress registry: per sub-task transfer counters shared by the fetch
// worker (adds an entry per sub-task), the object workers and upload paths
// (add bytes and objects) and the report worker (reads the increments and
// removes finished entries); and the process-wide count of bytes moved.
//
//   bee::PutSubTaskProgress(42, /*totalObjCount=*/3);   // a sub-task arrives
//   key.RecordProgressObjBytes(n);                      // bytes of key's sub-task
//   if (auto p = bee::LookupSubTaskProgress(42)) {
//     std::lock_guard lk(p->Mutex);
//     int64_t inc = p->TransferBytes - p->LastTransferredBytes;
//   }
//
// Lock order: the registry lock first, then an entry's Mutex; an entry's
// Mutex is never held while the registry lock is taken for writing.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace convoy::bee {

// Transfer counters of one sub-task; Mutex guards the counters.
struct SubTaskTransferProgress {
  int64_t TransferBytes = 0;         // bytes transferred so far
  int64_t TransferObjCount = 0;      // objects finished so far
  int64_t LastTransferredBytes = 0;  // part of TransferBytes already reported
  int64_t LastTransferObjCount = 0;  // part of TransferObjCount already reported
  int64_t ObjReportedCount = 0;      // object reports sent so far
  int64_t TotalObjCount = 0;         // objects in the sub-task's list
  std::mutex Mutex;
};

// The process-wide registry. Entries are shared pointers so that a worker
// still counting into an entry the report worker has just removed touches
// live memory; its counts then go nowhere, as for a missing entry.
struct SubTaskProgressRegistry {
  std::shared_mutex Lock;  // subTaskProgressLock: guards Map itself
  std::map<int64_t, std::shared_ptr<SubTaskTransferProgress>> Map;
};
SubTaskProgressRegistry& SubTaskProgressMap();

// Empties the registry (the start of a run).
void ResetSubTaskProgress();

// Puts a fresh entry for `subTaskID` with TotalObjCount = `totalObjCount`
// and every other counter 0, replacing an entry with the same identifier.
void PutSubTaskProgress(int64_t subTaskID, int64_t totalObjCount);

// The entry of `subTaskID`, or nullptr.
std::shared_ptr<SubTaskTransferProgress> LookupSubTaskProgress(int64_t subTaskID);

// Removes the entry of `subTaskID`; false when there was none.
bool RemoveSubTaskProgress(int64_t subTaskID);

// Adds `n` to TransferBytes or TransferObjCount of `subTaskID`'s entry;
// nothing when there is no entry.
void RecordProgressObjBytes(int64_t subTaskID, int64_t n);
void RecordProgressObjCount(int64_t subTaskID, int64_t n);

// transferredBytesTotal: the bytes this executor has moved, added to by the
// upload paths and read by the report worker.
std::atomic<int64_t>& TransferredBytesTotal();

}  // namespace convoy::bee
