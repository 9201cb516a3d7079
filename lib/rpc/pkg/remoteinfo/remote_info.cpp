#include "lib/rpc/pkg/remoteinfo/remote_info.h"

#include <mutex>

#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/utils/fatal.h"
#include "lib/rpc/pkg/utils/free_list.h"

namespace brisk::remoteinfo {
namespace {

class remoteInfo final : public RemoteInfo, public rpcinfo::Reusable, public std::enable_shared_from_this<remoteInfo> {
 public:
  std::optional<utils::NetAddr> Address() const override {
    std::shared_lock lock(mu_);
    if (!instance_) return std::nullopt;
    return instance_->Address();
  }
  std::string DefaultTag(const std::string& key, const std::string& def) const override {
    auto [v, ok] = Tag(key);
    return ok && !v.empty() ? v : def;
  }
  std::string Method() const override { return method_; }
  std::string ServiceName() const override { return serviceName_; }
  std::pair<std::string, bool> Tag(const std::string& key) const override {
    std::shared_lock lock(mu_);
    if (instance_) {
      if (auto [v, ok] = instance_->Tag(key); ok) return {v, true};
    }
    auto it = tags_.find(key);
    if (it == tags_.end()) return {"", false};
    return {it->second, true};
  }

  void CopyFrom(const std::shared_ptr<RemoteInfo>& from) override {
    if (!from || from.get() == this) return;
    auto* other = dynamic_cast<remoteInfo*>(from.get());
    if (other == nullptr) utils::StopProcess("CopyFrom: the callee information is not a remoteInfo");
    std::unique_lock lock(mu_);  // own lock first, then the other's
    serviceName_ = other->serviceName_;
    method_ = other->method_;
    std::unique_lock otherLock(other->mu_);
    instance_ = other->instance_;
    tags_ = other->tags_;
    tagLocks_ = other->tagLocks_;
  }
  void ForceSetTag(const std::string& key, std::string value) override {
    std::unique_lock lock(mu_);
    tags_[key] = std::move(value);
  }
  std::shared_ptr<discovery::Instance> GetInstance() const override {
    std::shared_lock lock(mu_);
    return instance_;
  }
  std::shared_ptr<rpcinfo::EndpointInfo> ImmutableView() override { return shared_from_this(); }
  void SetInstance(std::shared_ptr<discovery::Instance> ins) override {
    std::unique_lock lock(mu_);
    instance_ = std::move(ins);
  }
  bool SetRemoteAddr(const utils::NetAddr& addr) override {
    std::unique_lock lock(mu_);
    auto* setter = dynamic_cast<RemoteAddrSetter*>(instance_.get());
    return setter != nullptr && setter->SetRemoteAddr(addr);
  }
  void SetServiceName(std::string name) override { serviceName_ = std::move(name); }
  convoy::Error SetTag(const std::string& key, std::string value) override {
    std::unique_lock lock(mu_);
    if (tagLocks_.contains(key)) return rpcerrors::ErrOperationNotSupported;
    tags_[key] = std::move(value);
    return {};
  }
  void SetTagLock(const std::string& key) override {
    std::unique_lock lock(mu_);
    tagLocks_.insert(key);
  }

  void Recycle() override;

  void init(const rpcinfo::EndpointBasicInfo& bi, std::string method) {
    serviceName_ = bi.ServiceName;
    method_ = std::move(method);
    if (bi.Tags) {
      std::unique_lock lock(mu_);
      tags_.insert(bi.Tags->begin(), bi.Tags->end());
    }
  }

 private:
  void zero() {
    std::unique_lock lock(mu_);
    serviceName_.clear();
    method_.clear();
    instance_.reset();
    tags_.clear();
    tagLocks_.clear();
  }

  mutable std::shared_mutex mu_;  // guards instance_, tags_ and tagLocks_
  std::string serviceName_;
  std::string method_;
  rpcinfo::Tags tags_;
  std::shared_ptr<discovery::Instance> instance_;
  std::set<std::string> tagLocks_;
};

utils::FreeList<remoteInfo>& freeList() {
  // Never destroyed: records come back from threads still running at exit.
  static auto& list = *new utils::FreeList<remoteInfo>;
  return list;
}

void remoteInfo::Recycle() {
  std::shared_ptr<discovery::Instance> ins;
  {
    std::shared_lock lock(mu_);
    ins = instance_;
  }
  if (auto* r = dynamic_cast<rpcinfo::Reusable*>(ins.get())) r->Recycle();
  zero();
  freeList().Put(shared_from_this());
}

}  // namespace

std::shared_ptr<RemoteInfo> NewRemoteInfo(const rpcinfo::EndpointBasicInfo* basic, std::string method) {
  if (basic == nullptr) utils::StopProcess("nil basicInfo");
  auto ri = freeList().Take();
  if (!ri) ri = std::make_shared<remoteInfo>();
  ri->init(*basic, std::move(method));
  return ri;
}

std::shared_ptr<RemoteInfo> AsRemoteInfo(const std::shared_ptr<rpcinfo::EndpointInfo>& ei) {
  return std::dynamic_pointer_cast<RemoteInfo>(ei);
}

}  // namespace brisk::remoteinfo
