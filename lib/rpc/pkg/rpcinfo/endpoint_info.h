// Endpoint information: the caller's or callee's service name, method,
// address and tags. Read through EndpointInfo; the owner changes it through
// MutableEndpointInfo (AsMutableEndpointInfo).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/platform/error.h"
#include "lib/rpc/pkg/utils/netaddr.h"

namespace brisk::rpcinfo {

using Tags = std::map<std::string, std::string>;

class EndpointInfo {
 public:
  virtual ~EndpointInfo() = default;
  virtual std::optional<utils::NetAddr> Address() const = 0;
  // The tag's value when it exists and is not empty; else `def`.
  virtual std::string DefaultTag(const std::string& key, const std::string& def) const = 0;
  virtual std::string Method() const = 0;
  virtual std::string ServiceName() const = 0;
  virtual std::pair<std::string, bool> Tag(const std::string& key) const = 0;
};

// The plain description endpoints are made from.
struct EndpointBasicInfo {
  std::string ServiceName;
  std::string Method;
  std::optional<rpcinfo::Tags> Tags;
};

class MutableEndpointInfo {
 public:
  virtual ~MutableEndpointInfo() = default;
  virtual std::shared_ptr<EndpointInfo> ImmutableView() = 0;
  virtual void Reset() = 0;
  virtual void ResetFromBasicInfo(const EndpointBasicInfo& bi) = 0;
  virtual convoy::Error SetAddress(std::optional<utils::NetAddr> addr) = 0;
  virtual convoy::Error SetMethod(std::string method) = 0;
  virtual convoy::Error SetServiceName(std::string name) = 0;
  virtual convoy::Error SetTag(const std::string& key, std::string value) = 0;
};

// Records come from a free list.
std::shared_ptr<MutableEndpointInfo> NewMutableEndpointInfo(std::string serviceName, std::string method,
                                                            std::optional<utils::NetAddr> addr,
                                                            const std::optional<Tags>& tags);
std::shared_ptr<EndpointInfo> NewEndpointInfo(std::string serviceName, std::string method,
                                              std::optional<utils::NetAddr> addr, const std::optional<Tags>& tags);
std::shared_ptr<EndpointInfo> FromBasicInfo(const EndpointBasicInfo& bi);
std::shared_ptr<EndpointInfo> EmptyEndpointInfo();
// The same record when it is also mutable; null otherwise.
std::shared_ptr<MutableEndpointInfo> AsMutableEndpointInfo(const std::shared_ptr<EndpointInfo>& ei);

}  // namespace brisk::rpcinfo
