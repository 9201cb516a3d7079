// Descriptors of a service and its methods, built once by generated code and
// only read afterwards.
//
//   auto info = std::make_shared<ServiceInfo>();
//   info->ServiceName = "MonitorService";
//   info->Methods["GetTransferContent"] = NewMethodInfo(handler, newArgs, newResult, false);
//   if (auto m = info->MethodInfo("GetTransferContent")) m->Handler()(ctx, impl, args, result);
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace brisk::serviceinfo {

enum class PayloadCodec : int { Thrift = 0, Protobuf = 1 };
// "Thrift" or "Protobuf"; any other value stops the process.
std::string PayloadCodecString(PayloadCodec c);

// Runs the implementation's method on decoded arguments and fills the result.
using MethodHandler =
    std::function<convoy::Error(const convoy::Context& ctx, std::any handler, std::any args, std::any result)>;

class MethodInfo {
 public:
  virtual ~MethodInfo() = default;
  virtual const MethodHandler& Handler() const = 0;
  virtual std::any NewArgs() const = 0;
  virtual std::any NewResult() const = 0;
  virtual bool OneWay() const = 0;
};

std::shared_ptr<const MethodInfo> NewMethodInfo(MethodHandler handler, std::function<std::any()> newArgs,
                                                std::function<std::any()> newResult, bool oneWay);

inline constexpr std::string_view kGenericService = "$GenericService";
inline constexpr std::string_view kGenericCall = "$GenericCall";

struct ServiceInfo {
  std::string PackageName;
  std::string ServiceName;
  // A typed empty value of the handler interface (for example a null
  // pointer of that type); it tells which handler type the server expects.
  std::any HandlerType;
  std::map<std::string, std::shared_ptr<const brisk::serviceinfo::MethodInfo>, std::less<>> Methods;
  brisk::serviceinfo::PayloadCodec PayloadCodec = brisk::serviceinfo::PayloadCodec::Thrift;
  std::string BriskGenVersion;
  // Free additions; "PackageName" (a std::string) stands in for an empty PackageName.
  std::map<std::string, std::any, std::less<>> Extra;
  std::function<std::shared_ptr<const brisk::serviceinfo::MethodInfo>(std::string_view)> GenericMethod;

  // The method's descriptor, or null. A generic service answers every name
  // (its GenericMethod, else the "$GenericCall" entry).
  std::shared_ptr<const brisk::serviceinfo::MethodInfo> MethodInfo(std::string_view name) const;
  std::string GetPackageName() const;
};

}  // namespace brisk::serviceinfo
