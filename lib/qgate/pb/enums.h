// The enumerations of the quota-limiter schema. Each is a 32-bit signed value
// on the wire; a value the table does not name is carried unchanged and
// printed in decimal.
//
//   String(QuotaType::PutRate)            // "PutRate"
//   String(static_cast<QuotaType>(2))     // "2"
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/qgate/pb/runtime.h"

namespace qgate::pb {

// The outcome of `Acquire` (there is no value 4).
enum class AcquireStatus : int32_t {
  Ok = 0,            // the tokens in Acquired are granted
  Insufficient = 1,  // the quota does not cover the whole request; Acquired is granted
  OutOfQuota = 2,    // the quota is used up
  NoLimit = 3,       // the key has no limit
  ReqFailed = 5,     // never sent: recorded by the limiter when a call fails
};

// The kind of a quota (there are no values 2 and 5).
enum class QuotaType : int32_t {
  Get = 0,      // request rate of reads
  Put = 1,      // request rate of writes
  GetRate = 3,  // bandwidth of reads
  PutRate = 4,  // bandwidth of writes: the only type Convoy sends
  Count = 6,    // counting quota
};

enum class Pacing : int32_t { Allow = 0, Forbid = 1 };

enum class Priority : int32_t { Level0 = 0, Level1 = 1 };

// The value tables, in schema order. `FlagType` has no value type: no field
// or method uses it, it is only registered.
extern const EnumTable kAcquireStatusTable;
extern const EnumTable kQuotaTypeTable;
extern const EnumTable kPacingTable;
extern const EnumTable kPriorityTable;
extern const EnumTable kFlagTypeTable;

// The value's name, or the value in decimal when the table has none.
std::string String(AcquireStatus v);
std::string String(QuotaType v);
std::string String(Pacing v);
std::string String(Priority v);

// The gzip-compressed file descriptor of the schema and the path of the
// enumeration in it: AcquireStatus 0, QuotaType 1, Pacing 2, Priority 3.
std::pair<std::span<const uint8_t>, std::vector<int>> EnumDescriptor(AcquireStatus);
std::pair<std::span<const uint8_t>, std::vector<int>> EnumDescriptor(QuotaType);
std::pair<std::span<const uint8_t>, std::vector<int>> EnumDescriptor(Pacing);
std::pair<std::span<const uint8_t>, std::vector<int>> EnumDescriptor(Priority);

// The gzip-compressed serialised file descriptor of "proto.proto".
std::span<const uint8_t> FileDescriptorGz();

}  // namespace qgate::pb
