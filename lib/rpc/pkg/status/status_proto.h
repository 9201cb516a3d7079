// The protobuf form of a status (code, message, details as Any values) with
// its wire encoding, and the small message interface that details implement.
//
//   StatusProto p{.code = 5, .message = "x"};
//   std::string wire = EncodeStatus(p);
//   auto back = DecodeStatus(wire);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"

namespace brisk::status {

// A packed message: "type.googleapis.com/<full name>" and its encoded bytes.
struct Any {
  std::string type_url;
  std::string value;
  friend bool operator==(const Any&, const Any&) = default;
};

struct StatusProto {
  int32_t code = 0;
  std::string message;
  std::vector<Any> details;
  friend bool operator==(const StatusProto&, const StatusProto&) = default;
};

std::string EncodeStatus(const StatusProto& s);
convoy::Result<StatusProto> DecodeStatus(std::string_view wire);

// A protobuf message that can travel as a status detail.
class Message {
 public:
  virtual ~Message() = default;
  // The full name, such as "google.rpc.ErrorInfo".
  virtual std::string FullName() const = 0;
  virtual convoy::Result<std::string> Serialize() const = 0;
  virtual convoy::Error Parse(std::string_view wire) = 0;
  // A new, empty message of the same type.
  virtual std::unique_ptr<Message> New() const = 0;
};

// Makes detail types known for unpacking (start-up only).
void RegisterMessageType(std::unique_ptr<Message> prototype);

convoy::Result<Any> PackAny(const Message& m);
convoy::Result<std::unique_ptr<Message>> UnpackAny(const Any& any);

}  // namespace brisk::status
