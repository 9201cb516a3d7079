// RPC statuses and status errors: a status is a code, a message and
// details; a status error carries its own copy of one as an error.
//
//   convoy::Error err = brisk::status::Err(Code::NotFound, "no such key");
//   // err.Text() == "rpc error: code = 5 desc = no such key"
//   auto [st, ok] = brisk::status::FromError(err);   // finds it through wrapping
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/platform/error.h"
#include "lib/platform/format.h"
#include "lib/rpc/pkg/status/code.h"
#include "lib/rpc/pkg/status/status_proto.h"

namespace brisk::status {

// A status; the default value is the missing status, which reads as code 0
// with an empty message.
class Status {
 public:
  Status() = default;

  static Status New(brisk::status::Code code, std::string message);
  static Status FromProto(const StatusProto& p) { return Status(p); }

  brisk::status::Code Code() const;
  const std::string& Message() const;
  // Adds " text" to the message in place (not for a missing status or empty text).
  Status& AppendMessage(std::string_view text);
  // A copy of the message; none for a missing status.
  std::optional<StatusProto> Proto() const { return s_; }
  // None for code 0; otherwise a status error over a copy.
  convoy::Error Err() const;
  // A new status with the details packed and appended; fails for code 0.
  convoy::Result<Status> WithDetails(const std::vector<const brisk::status::Message*>& details) const;
  // Each detail unpacked, or the unpacking error in its place.
  std::vector<std::variant<std::shared_ptr<brisk::status::Message>, convoy::Error>> Details() const;

  bool Missing() const { return !s_.has_value(); }

 private:
  explicit Status(StatusProto p) : s_(std::move(p)) {}
  std::optional<StatusProto> s_;
};

// What any error that carries a status offers (found along a chain with
// utils::FindDetail<Iface>).
class Iface {
 public:
  virtual ~Iface() = default;
  virtual Status GRPCStatus() const = 0;
};

inline Status New(Code code, std::string message) { return Status::New(code, std::move(message)); }
template <typename... Args>
Status Newf(Code code, std::string_view format, const Args&... args) {
  return New(code, convoy::Sprintf(format, args...));
}
inline Status FromProto(const StatusProto& p) { return Status::FromProto(p); }
// The status error of New(code, message); none for code 0.
inline convoy::Error Err(Code code, std::string message) { return New(code, std::move(message)).Err(); }
template <typename... Args>
convoy::Error Errorf(Code code, std::string_view format, const Args&... args) {
  return Err(code, convoy::Sprintf(format, args...));
}

// The status an error carries (itself or along its causes), with true; no
// error gives the missing status and true; any other error code Unknown
// with its text, and false.
std::pair<Status, bool> FromError(const convoy::Error& err);
inline Status Convert(const convoy::Error& err) { return FromError(err).first; }

// The status carried by a status error itself (not by its causes); null otherwise.
const StatusProto* StatusOfError(const convoy::Error& err);

}  // namespace brisk::status
