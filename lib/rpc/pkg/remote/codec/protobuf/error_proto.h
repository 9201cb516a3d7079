// The protobuf message that carries an exception reply (proto3, package
// "protobuf": field 1 TypeID int32, field 2 Message string), and the error
// it travels as.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/platform/error.h"

namespace brisk::codec::protobuf {

class ErrorProto {
 public:
  int32_t TypeID = 0;
  std::string Message;

  // 0 and "" for an absent message.
  static int32_t GetTypeID(const ErrorProto* p) { return p ? p->TypeID : 0; }
  static std::string GetMessage(const ErrorProto* p) { return p ? p->Message : std::string(); }
  void Reset() { *this = {}; }
  // The text form: `TypeID:6 Message:"x"`, default values left out.
  std::string String() const;
  // Appends the wire encoding to `in`.
  convoy::Result<std::vector<uint8_t>> Marshal(std::vector<uint8_t> in) const;
  convoy::Error Unmarshal(std::span<const uint8_t> b);
};

// An error carried in an ErrorProto.
class PBError {
 public:
  virtual ~PBError() = default;
  virtual std::string Error() const = 0;
  virtual int32_t TypeID() const = 0;
  virtual convoy::Result<std::vector<uint8_t>> Marshal(std::vector<uint8_t> in) const = 0;
  virtual convoy::Error Unmarshal(std::span<const uint8_t> b) = 0;
};

class pbError final : public PBError {
 public:
  pbError() = default;
  explicit pbError(std::shared_ptr<ErrorProto> p) : errProto(std::move(p)) {}
  std::string Error() const override { return ErrorProto::GetMessage(errProto.get()); }
  int32_t TypeID() const override { return ErrorProto::GetTypeID(errProto.get()); }
  bool IsSetError() const { return errProto != nullptr; }
  convoy::Result<std::vector<uint8_t>> Marshal(std::vector<uint8_t> in) const override {
    if (!errProto) return in;
    return errProto->Marshal(std::move(in));
  }
  convoy::Error Unmarshal(std::span<const uint8_t> b) override;

  std::shared_ptr<ErrorProto> errProto;
};

std::shared_ptr<pbError> NewPbError(int32_t typeID, std::string message);

}  // namespace brisk::codec::protobuf
