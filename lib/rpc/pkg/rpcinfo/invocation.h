// The invocation of a call: package, service and method names, the sequence
// id, and the business-status error its handler set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/rpc/pkg/rpcerrors/biz_status.h"

namespace brisk::rpcinfo {

class Invocation {
 public:
  virtual ~Invocation() = default;
  virtual std::shared_ptr<rpcerrors::BizStatusErrorIface> BizStatusErr() const = 0;
  virtual std::string MethodName() const = 0;
  virtual std::string PackageName() const = 0;
  virtual int32_t SeqID() const = 0;
  virtual std::string ServiceName() const = 0;
};

class InvocationSetter {
 public:
  virtual ~InvocationSetter() = default;
  virtual void Reset() = 0;
  virtual void SetBizStatusErr(std::shared_ptr<rpcerrors::BizStatusErrorIface> err) = 0;
  virtual void SetMethodName(std::string name) = 0;
  virtual void SetPackageName(std::string name) = 0;
  virtual void SetSeqID(int32_t id) = 0;
  virtual void SetServiceName(std::string name) = 0;
};

// Both sides of one invocation record.
class InvocationRecord : public Invocation, public InvocationSetter {};

// A client invocation with a new sequence id; the first package name, if any.
std::shared_ptr<InvocationRecord> NewInvocation(std::string service, std::string method,
                                                const std::vector<std::string>& packageNames = {});
// An empty record that the server's codec fills from the incoming message.
std::shared_ptr<InvocationRecord> NewServerInvocation();

// The next sequence id: 1, 2, ..., 2147483647, -2147483648, ..., -1, 1: never 0.
int32_t NextSeqID();

namespace internal {
// Sets the process-wide counter (tests of the wrap).
void setSeqCounter(int32_t v);
}  // namespace internal

}  // namespace brisk::rpcinfo
