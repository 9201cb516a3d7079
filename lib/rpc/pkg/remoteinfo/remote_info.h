// The callee information of a client call: service, method, the call's own
// tags, the instance that balancing picked, and tag locks. Tags of the
// picked instance win over the call's own.
//
//   auto to = NewRemoteInfo(&basic, "GetTransferContent");
//   to->SetInstance(picked);
//   to->SetTagLock("cluster");
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "lib/rpc/pkg/discovery/discovery.h"
#include "lib/rpc/pkg/rpcinfo/endpoint_info.h"
#include "lib/rpc/pkg/rpcinfo/reusable.h"

namespace brisk::remoteinfo {

// An instance whose address can be replaced.
class RemoteAddrSetter {
 public:
  virtual ~RemoteAddrSetter() = default;
  virtual bool SetRemoteAddr(const utils::NetAddr& addr) = 0;
};

class RemoteInfo : public rpcinfo::EndpointInfo {
 public:
  // Copies another record's names, instance (the same object) and fresh
  // copies of its tags and locks; null or itself: nothing.
  virtual void CopyFrom(const std::shared_ptr<RemoteInfo>& from) = 0;
  // Sets the tag whether or not it is locked.
  virtual void ForceSetTag(const std::string& key, std::string value) = 0;
  virtual std::shared_ptr<discovery::Instance> GetInstance() const = 0;
  virtual std::shared_ptr<rpcinfo::EndpointInfo> ImmutableView() = 0;
  virtual void SetInstance(std::shared_ptr<discovery::Instance> ins) = 0;
  // Hands the address to the instance when it can take one.
  virtual bool SetRemoteAddr(const utils::NetAddr& addr) = 0;
  virtual void SetServiceName(std::string name) = 0;
  // ErrOperationNotSupported (and no change) for a locked key.
  virtual convoy::Error SetTag(const std::string& key, std::string value) = 0;
  virtual void SetTagLock(const std::string& key) = 0;
};

// Stops the process without basic information ("nil basicInfo"). The
// record's method is `method`, not the basic information's.
std::shared_ptr<RemoteInfo> NewRemoteInfo(const rpcinfo::EndpointBasicInfo* basic, std::string method);
// The same record when it is a RemoteInfo; null otherwise.
std::shared_ptr<RemoteInfo> AsRemoteInfo(const std::shared_ptr<rpcinfo::EndpointInfo>& ei);

}  // namespace brisk::remoteinfo
