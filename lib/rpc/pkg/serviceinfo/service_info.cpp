#include "lib/rpc/pkg/serviceinfo/service_info.h"

#include "lib/rpc/pkg/utils/fatal.h"

namespace brisk::serviceinfo {
namespace {

class methodInfo final : public MethodInfo {
 public:
  methodInfo(MethodHandler h, std::function<std::any()> a, std::function<std::any()> r, bool oneWay)
      : handler_(std::move(h)), newArgs_(std::move(a)), newResult_(std::move(r)), oneWay_(oneWay) {}
  const MethodHandler& Handler() const override { return handler_; }
  std::any NewArgs() const override { return newArgs_ ? newArgs_() : std::any(); }
  std::any NewResult() const override { return newResult_ ? newResult_() : std::any(); }
  bool OneWay() const override { return oneWay_; }

 private:
  MethodHandler handler_;
  std::function<std::any()> newArgs_;
  std::function<std::any()> newResult_;
  bool oneWay_;
};

}  // namespace

std::string PayloadCodecString(PayloadCodec c) {
  switch (c) {
    case PayloadCodec::Thrift: return "Thrift";
    case PayloadCodec::Protobuf: return "Protobuf";
  }
  utils::StopProcess("unknown payload type");
}

std::shared_ptr<const MethodInfo> NewMethodInfo(MethodHandler handler, std::function<std::any()> newArgs,
                                                std::function<std::any()> newResult, bool oneWay) {
  return std::make_shared<methodInfo>(std::move(handler), std::move(newArgs), std::move(newResult), oneWay);
}

std::shared_ptr<const MethodInfo> ServiceInfo::MethodInfo(std::string_view name) const {
  if (ServiceName == kGenericService) {
    if (GenericMethod) return GenericMethod(name);
    auto it = Methods.find(kGenericCall);
    return it == Methods.end() ? nullptr : it->second;
  }
  auto it = Methods.find(name);
  return it == Methods.end() ? nullptr : it->second;
}

std::string ServiceInfo::GetPackageName() const {
  if (!PackageName.empty()) return PackageName;
  auto it = Extra.find("PackageName");
  if (it == Extra.end()) return "";
  if (auto* s = std::any_cast<std::string>(&it->second)) return *s;
  return "";
}

}  // namespace brisk::serviceinfo
