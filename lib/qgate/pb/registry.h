// The names of the quota schema as the process knows them: the five
// enumerations with their name-to-value tables, the 34 message types in
// schema order and the compressed file descriptor under "proto.proto".
// The process-wide registry is filled once at start-up; a name registered
// twice there stops the process.
//
//   const MessageDesc* d = GlobalRegistry().MessageType("pb.AcquireRequest");
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"
#include "lib/qgate/pb/runtime.h"

namespace qgate::pb {

class Registry {
 public:
  // Each fails when the name is already registered.
  convoy::Error RegisterEnum(std::string fullName, std::map<std::string, int32_t> values);
  convoy::Error RegisterType(std::string fullName, const MessageDesc* desc);
  convoy::Error RegisterFile(std::string fileName, std::span<const uint8_t> gzDescriptor);

  // The name-to-value table of an enumeration, or null.
  const std::map<std::string, int32_t>* EnumValueMap(std::string_view fullName) const;
  // A message type's table, or null.
  const MessageDesc* MessageType(std::string_view fullName) const;
  // A file's compressed descriptor, empty when unknown.
  std::span<const uint8_t> FileDescriptor(std::string_view fileName) const;
  // Message names in registration order.
  std::vector<std::string> MessageNames() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, int32_t>, std::less<>> enums_;
  std::map<std::string, const MessageDesc*, std::less<>> types_;
  std::vector<std::string> typeOrder_;
  std::map<std::string, std::span<const uint8_t>, std::less<>> files_;
};

// Registers the quota schema into r, in this order: the enumerations
// "pb.AcquireStatus", "pb.QuotaType", "pb.Pacing", "pb.Priority",
// "pb.FlagType"; the 34 messages from "pb.QuotaInfo" to
// "pb.GetSellQuotaResponse"; the file "proto.proto". Stops at the first
// name that is already there.
convoy::Error RegisterSchema(Registry& r);

// The process-wide registry, holding the quota schema.
const Registry& GlobalRegistry();

// The messages' tables in schema order (index 0 to 33).
std::span<const MessageDesc* const> SchemaMessages();

}  // namespace qgate::pb
