// The glue's record over a generated API message: bodies are read and
// written with the message's JSON form, and the printed form for request
// logs is the message's String with its secret markers filtered out.
//
//   RecordFactory ReqType() const override { return NewRecord<MessageRecord<server::ObjectEndpoint>>; }
//   auto& req = static_cast<MessageRecord<server::ObjectEndpoint>&>(record).Value;
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/handler.h"
#include "common/log_setup.h"

namespace convoy::common {

template <typename T>
class MessageRecord : public Record {
 public:
  MessageRecord() : Value(std::make_shared<T>()) {}
  explicit MessageRecord(std::shared_ptr<T> value) : Value(std::move(value)) {}

  // Decodes into the held message; on failure the message must not be used.
  Error FromJSON(std::string_view body) override {
    if (!Value) Value = std::make_shared<T>();
    return Value->UnmarshalJSON(body);
  }
  Result<std::string> ToJSON() const override {
    if (!Value) return std::string("null");
    return Value->MarshalJSON();
  }
  std::string String() const override { return FilterSensitiveLog(Value ? Value->String() : std::string("<nil>")); }

  std::shared_ptr<T> Value;
};

}  // namespace convoy::common
