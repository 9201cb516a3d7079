#include "lib/qgate/conn/status.h"

#include <memory>

#include <fmt/format.h>

namespace qgate::conn {

std::string CodeName(int code) {
  static constexpr std::string_view kNames[] = {
      "OK",        "Canceled",           "Unknown",           "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",       "OutOfRange",
      "Unimplemented", "Internal",        "Unavailable",       "DataLoss",         "Unauthenticated"};
  if (code >= 0 && size_t(code) < std::size(kNames)) return std::string(kNames[code]);
  return fmt::format("Code({})", code);
}

convoy::Error StatusError(int code, std::string message, convoy::Error cause) {
  std::string text = fmt::format("rpc error: code = {} desc = {}", CodeName(code), message);
  auto detail = std::make_shared<StatusDetail>();
  detail->code = code;
  detail->message = std::move(message);
  convoy::Error e = cause ? convoy::Error::Make(std::move(text), cause) : convoy::Error::New(std::move(text));
  return e.WithDetail(std::move(detail));
}

int CodeOf(const convoy::Error& err) {
  if (!err) return kOK;
  if (auto* d = dynamic_cast<const StatusDetail*>(err.Detail())) return d->code;
  return kUnknown;
}

std::string MessageOf(const convoy::Error& err) {
  if (!err) return {};
  if (auto* d = dynamic_cast<const StatusDetail*>(err.Detail())) return d->message;
  return err.Text();
}

}  // namespace qgate::conn
