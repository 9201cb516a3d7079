#include "lib/rpc/pkg/rpcinfo/endpoint_info.h"

#include "lib/rpc/pkg/rpcinfo/reusable.h"
#include "lib/rpc/pkg/utils/free_list.h"

namespace brisk::rpcinfo {
namespace {

class endpointInfo final : public EndpointInfo,
                           public MutableEndpointInfo,
                           public Reusable,
                           public std::enable_shared_from_this<endpointInfo> {
 public:
  std::optional<utils::NetAddr> Address() const override { return address_; }
  std::string DefaultTag(const std::string& key, const std::string& def) const override {
    auto it = tags_.find(key);
    return it != tags_.end() && !it->second.empty() ? it->second : def;
  }
  std::string Method() const override { return method_; }
  std::string ServiceName() const override { return serviceName_; }
  std::pair<std::string, bool> Tag(const std::string& key) const override {
    auto it = tags_.find(key);
    if (it == tags_.end()) return {"", false};
    return {it->second, true};
  }

  std::shared_ptr<EndpointInfo> ImmutableView() override { return shared_from_this(); }
  void Reset() override {
    serviceName_.clear();
    method_.clear();
    address_.reset();
    tags_.clear();
  }
  void ResetFromBasicInfo(const EndpointBasicInfo& bi) override {
    serviceName_ = bi.ServiceName;
    method_ = bi.Method;
    address_.reset();
    tags_.clear();
    if (bi.Tags) tags_.insert(bi.Tags->begin(), bi.Tags->end());
  }
  convoy::Error SetAddress(std::optional<utils::NetAddr> addr) override {
    address_ = std::move(addr);
    return {};
  }
  convoy::Error SetMethod(std::string method) override {
    method_ = std::move(method);
    return {};
  }
  convoy::Error SetServiceName(std::string name) override {
    serviceName_ = std::move(name);
    return {};
  }
  convoy::Error SetTag(const std::string& key, std::string value) override {
    tags_[key] = std::move(value);
    return {};
  }

  void Recycle() override;

 private:
  std::string serviceName_;
  std::string method_;
  std::optional<utils::NetAddr> address_;
  Tags tags_;
};

utils::FreeList<endpointInfo>& freeList() {
  // Never destroyed: records come back from threads still running at exit.
  static auto& list = *new utils::FreeList<endpointInfo>;
  return list;
}

void endpointInfo::Recycle() {
  Reset();
  freeList().Put(shared_from_this());
}

std::shared_ptr<endpointInfo> take() {
  auto p = freeList().Take();
  return p ? p : std::make_shared<endpointInfo>();
}

}  // namespace

std::shared_ptr<MutableEndpointInfo> NewMutableEndpointInfo(std::string serviceName, std::string method,
                                                            std::optional<utils::NetAddr> addr,
                                                            const std::optional<Tags>& tags) {
  auto ei = take();
  ei->ResetFromBasicInfo(EndpointBasicInfo{std::move(serviceName), std::move(method), tags});
  (void)ei->SetAddress(std::move(addr));
  return ei;
}

std::shared_ptr<EndpointInfo> NewEndpointInfo(std::string serviceName, std::string method,
                                              std::optional<utils::NetAddr> addr, const std::optional<Tags>& tags) {
  return NewMutableEndpointInfo(std::move(serviceName), std::move(method), std::move(addr), tags)->ImmutableView();
}

std::shared_ptr<EndpointInfo> FromBasicInfo(const EndpointBasicInfo& bi) {
  return NewEndpointInfo(bi.ServiceName, bi.Method, std::nullopt, bi.Tags);
}

std::shared_ptr<EndpointInfo> EmptyEndpointInfo() { return NewEndpointInfo("", "", std::nullopt, std::nullopt); }

std::shared_ptr<MutableEndpointInfo> AsMutableEndpointInfo(const std::shared_ptr<EndpointInfo>& ei) {
  return std::dynamic_pointer_cast<MutableEndpointInfo>(ei);
}

}  // namespace brisk::rpcinfo
