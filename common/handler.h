// API action handlers and the registry from action name to handler.
//
// A handler is stateless: one instance serves every call of its action, also
// from many workers at once. The framework glue makes a new record of the
// handler's `ReqType`, decodes the JSON body into it, calls `Handle`, and
// encodes the response record or the `ConvoyError` into the reply.
//
//   class QueryTask : public Handler {
//     std::string Action() const override { return "QueryTask"; }
//     RecordFactory ReqType() const override { return NewRecord<JsonRecord<QueryTaskReq>>; }
//     HandleResult Handle(const std::string& reqId, int64_t account, Record& req) override;
//   };
//   HandlerRegistry reg;
//   reg.Register(std::make_shared<QueryTask>());
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/convoy_error.h"
#include "lib/platform/error.h"
#include "lib/platform/format.h"

namespace convoy::common {

// A request or response record as the glue sees it.
class Record {
 public:
  virtual ~Record() = default;
  // Decodes a JSON body into this (zeroed) record.
  virtual Error FromJSON(std::string_view body) = 0;
  // The JSON body of this record.
  virtual Result<std::string> ToJSON() const = 0;
  // The printed form for request logs; never holds secret fields.
  virtual std::string String() const = 0;
};

using RecordPtr = std::shared_ptr<Record>;
// Makes a new zeroed record of one type.
using RecordFactory = std::function<RecordPtr()>;

template <typename R>
RecordPtr NewRecord() {
  return std::make_shared<R>();
}

// A record of any type with JSON conversions found by nlohmann (to_json /
// from_json) and a printed form through the system's %+v.
template <typename T>
class JsonRecord : public Record {
 public:
  JsonRecord() = default;
  explicit JsonRecord(T value) : Value(std::move(value)) {}

  Error FromJSON(std::string_view body) override {
    try {
      Value = nlohmann::json::parse(body).get<T>();
      return {};
    } catch (const nlohmann::json::exception& e) {
      return Error::New(e.what());
    }
  }
  Result<std::string> ToJSON() const override {
    try {
      return nlohmann::json(Value).dump();
    } catch (const nlohmann::json::exception& e) {
      return Unexpected(Error::New(e.what()));
    }
  }
  std::string String() const override { return Sprintf("%+v", Value); }

  T Value{};
};

// What `Handle` returns: a response record or none, a ConvoyError or none.
struct HandleResult {
  RecordPtr Response;
  std::optional<ConvoyError> Err;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // The action name.
  virtual std::string Action() const = 0;
  // Handles one call with the request decoded into a record of ReqType().
  virtual HandleResult Handle(const std::string& requestId, int64_t accountId, Record& request) = 0;
  // The request record type the body is decoded into.
  virtual RecordFactory ReqType() const = 0;
};

// Action name → handler; a later registration of a name replaces the earlier.
// Safe for concurrent lookups.
class HandlerRegistry {
 public:
  void Register(std::shared_ptr<Handler> handler);
  // The handler of an action, or nullptr.
  std::shared_ptr<Handler> Find(std::string_view action) const;
  // The registered action names, sorted.
  std::vector<std::string> Actions() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Handler>, std::less<>> handlers_;
};

}  // namespace convoy::common
