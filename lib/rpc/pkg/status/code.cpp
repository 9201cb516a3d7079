#include "lib/rpc/pkg/status/code.h"

#include <charconv>
#include <map>

#include "lib/platform/format.h"

namespace brisk::status {
namespace {

// Built once; read only afterwards.
const std::map<std::string, Code, std::less<>>& jsonNames() {
  static const std::map<std::string, Code, std::less<>> names = {
      {"\"OK\"", Code::OK},
      {"\"CANCELLED\"", Code::Canceled},
      {"\"UNKNOWN\"", Code::Unknown},
      {"\"INVALID_ARGUMENT\"", Code::InvalidArgument},
      {"\"DEADLINE_EXCEEDED\"", Code::DeadlineExceeded},
      {"\"NOT_FOUND\"", Code::NotFound},
      {"\"ALREADY_EXISTS\"", Code::AlreadyExists},
      {"\"PERMISSION_DENIED\"", Code::PermissionDenied},
      {"\"RESOURCE_EXHAUSTED\"", Code::ResourceExhausted},
      {"\"FAILED_PRECONDITION\"", Code::FailedPrecondition},
      {"\"ABORTED\"", Code::Aborted},
      {"\"OUT_OF_RANGE\"", Code::OutOfRange},
      {"\"UNIMPLEMENTED\"", Code::Unimplemented},
      {"\"INTERNAL\"", Code::Internal},
      {"\"UNAVAILABLE\"", Code::Unavailable},
      {"\"DATA_LOSS\"", Code::DataLoss},
      {"\"UNAUTHENTICATED\"", Code::Unauthenticated},
  };
  return names;
}

constexpr uint32_t kMaxCode = 17;

}  // namespace

std::string CodeString(Code c) {
  static const char* const names[] = {"OK",
                                      "Canceled",
                                      "Unknown",
                                      "InvalidArgument",
                                      "DeadlineExceeded",
                                      "NotFound",
                                      "AlreadyExists",
                                      "PermissionDenied",
                                      "ResourceExhausted",
                                      "FailedPrecondition",
                                      "Aborted",
                                      "OutOfRange",
                                      "Unimplemented",
                                      "Internal",
                                      "Unavailable",
                                      "DataLoss",
                                      "Unauthenticated"};
  auto v = static_cast<uint32_t>(c);
  if (v < kMaxCode) return names[v];
  return convoy::Sprintf("Code(%d)", v);
}

convoy::Error UnmarshalJSON(Code* c, std::string_view json) {
  if (json == "null") return {};
  if (c == nullptr) return convoy::Error::New("nil receiver passed to UnmarshalJSON");
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(json.data(), json.data() + json.size(), n);
  if (!json.empty() && ec == std::errc() && end == json.data() + json.size() && json.front() != '-' &&
      json.front() != '+') {
    if (n >= kMaxCode) return convoy::Errorf("invalid code: %q", n);
    *c = static_cast<Code>(n);
    return {};
  }
  auto it = jsonNames().find(json);
  if (it == jsonNames().end()) return convoy::Errorf("invalid code: %q", std::string(json));
  *c = it->second;
  return {};
}

}  // namespace brisk::status
