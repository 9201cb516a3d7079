#include "lib/rpc/pkg/rpcinfo/invocation.h"

#include <atomic>

#include "lib/rpc/pkg/rpcinfo/reusable.h"
#include "lib/rpc/pkg/utils/free_list.h"

namespace brisk::rpcinfo {
namespace {

std::atomic<int32_t> seqCounter{0};

class invocation final : public InvocationRecord, public Reusable, public std::enable_shared_from_this<invocation> {
 public:
  std::shared_ptr<rpcerrors::BizStatusErrorIface> BizStatusErr() const override { return bizErr_; }
  std::string MethodName() const override { return methodName_; }
  std::string PackageName() const override { return packageName_; }
  int32_t SeqID() const override { return seqID_; }
  std::string ServiceName() const override { return serviceName_; }

  void Reset() override {
    packageName_.clear();
    serviceName_.clear();
    methodName_.clear();
    seqID_ = 0;
    bizErr_.reset();
  }
  void SetBizStatusErr(std::shared_ptr<rpcerrors::BizStatusErrorIface> err) override { bizErr_ = std::move(err); }
  void SetMethodName(std::string name) override { methodName_ = std::move(name); }
  void SetPackageName(std::string name) override { packageName_ = std::move(name); }
  void SetSeqID(int32_t id) override { seqID_ = id; }
  void SetServiceName(std::string name) override { serviceName_ = std::move(name); }

  void Recycle() override;

 private:
  std::string packageName_;
  std::string serviceName_;
  std::string methodName_;
  int32_t seqID_ = 0;
  std::shared_ptr<rpcerrors::BizStatusErrorIface> bizErr_;
};

utils::FreeList<invocation>& freeList() {
  // Never destroyed: records come back from threads still running at exit.
  static auto& list = *new utils::FreeList<invocation>;
  return list;
}

void invocation::Recycle() {
  Reset();
  freeList().Put(shared_from_this());
}

std::shared_ptr<invocation> take() {
  auto p = freeList().Take();
  return p ? p : std::make_shared<invocation>();
}

}  // namespace

int32_t NextSeqID() {
  // Atomic addition wraps; the new value is old + 1 in the same wrapping
  // arithmetic. 0 is skipped by taking one more.
  auto next = [] { return static_cast<int32_t>(static_cast<uint32_t>(seqCounter.fetch_add(1)) + 1u); };
  int32_t id = next();
  if (id == 0) id = next();
  return id;
}

void internal::setSeqCounter(int32_t v) { seqCounter.store(v); }

std::shared_ptr<InvocationRecord> NewInvocation(std::string service, std::string method,
                                                const std::vector<std::string>& packageNames) {
  auto inv = take();
  inv->SetSeqID(NextSeqID());
  inv->SetServiceName(std::move(service));
  inv->SetMethodName(std::move(method));
  if (!packageNames.empty()) inv->SetPackageName(packageNames.front());
  return inv;
}

std::shared_ptr<InvocationRecord> NewServerInvocation() { return take(); }

}  // namespace brisk::rpcinfo
