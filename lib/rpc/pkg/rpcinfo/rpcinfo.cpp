#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"

#include "lib/rpc/pkg/rpcinfo/reusable.h"
#include "lib/rpc/pkg/utils/free_list.h"

namespace brisk::rpcinfo {
namespace {

const convoy::ContextKey<std::shared_ptr<RPCInfo>> kRPCInfoKey{"brisk.rpcinfo"};

class rpcInfo final : public RPCInfo, public Reusable, public std::enable_shared_from_this<rpcInfo> {
 public:
  std::shared_ptr<RPCConfig> Config() const override { return config_; }
  std::shared_ptr<EndpointInfo> From() const override { return from_; }
  std::shared_ptr<rpcinfo::Invocation> Invocation() const override { return invocation_; }
  std::shared_ptr<RPCStats> Stats() const override { return stats_; }
  std::shared_ptr<EndpointInfo> To() const override { return to_; }

  void set(std::shared_ptr<EndpointInfo> from, std::shared_ptr<EndpointInfo> to,
           std::shared_ptr<rpcinfo::Invocation> inv, std::shared_ptr<RPCConfig> cfg, std::shared_ptr<RPCStats> st) {
    from_ = std::move(from);
    to_ = std::move(to);
    invocation_ = std::move(inv);
    config_ = std::move(cfg);
    stats_ = std::move(st);
  }

  void Recycle() override;

 private:
  std::shared_ptr<EndpointInfo> from_;
  std::shared_ptr<EndpointInfo> to_;
  std::shared_ptr<rpcinfo::Invocation> invocation_;
  std::shared_ptr<RPCConfig> config_;
  std::shared_ptr<RPCStats> stats_;
};

utils::FreeList<rpcInfo>& freeList() {
  // Never destroyed: records come back from threads still running at exit.
  static auto& list = *new utils::FreeList<rpcInfo>;
  return list;
}

template <typename T>
void recyclePart(const std::shared_ptr<T>& part) {
  if (auto* r = dynamic_cast<Reusable*>(part.get())) r->Recycle();
}

void rpcInfo::Recycle() {
  recyclePart(from_);
  recyclePart(to_);
  recyclePart(invocation_);
  recyclePart(config_);
  recyclePart(stats_);
  set(nullptr, nullptr, nullptr, nullptr, nullptr);
  freeList().Put(shared_from_this());
}

}  // namespace

std::shared_ptr<RPCInfo> NewRPCInfo(std::shared_ptr<EndpointInfo> from, std::shared_ptr<EndpointInfo> to,
                                    std::shared_ptr<rpcinfo::Invocation> invocation,
                                    std::shared_ptr<RPCConfig> config, std::shared_ptr<RPCStats> stats) {
  auto ri = freeList().Take();
  if (!ri) ri = std::make_shared<rpcInfo>();
  ri->set(std::move(from), std::move(to), std::move(invocation), std::move(config), std::move(stats));
  return ri;
}

convoy::Context NewCtxWithRPCInfo(const convoy::Context& ctx, std::shared_ptr<RPCInfo> ri) {
  if (!ri) return ctx;
  return convoy::WithValue(ctx, kRPCInfoKey, std::move(ri));
}

std::shared_ptr<RPCInfo> GetRPCInfo(const convoy::Context& ctx) {
  auto* ri = ctx.Value(kRPCInfoKey);
  return ri ? *ri : nullptr;
}

void PutRPCInfo(const std::shared_ptr<RPCInfo>& ri) {
  if (auto* r = dynamic_cast<Reusable*>(ri.get())) r->Recycle();
}

}  // namespace brisk::rpcinfo
