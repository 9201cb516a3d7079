#include "lib/rpc/pkg/rpcinfo/rpc_config.h"

#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpcinfo/reusable.h"
#include "lib/rpc/pkg/utils/fatal.h"
#include "lib/rpc/pkg/utils/free_list.h"

namespace brisk::rpcinfo {
namespace {

class rpcConfig;
std::shared_ptr<rpcConfig> take();

class rpcConfig final : public RPCConfig,
                        public MutableRPCConfig,
                        public Reusable,
                        public std::enable_shared_from_this<rpcConfig> {
 public:
  convoy::Duration ConnectTimeout() const override { return connectTimeout_; }
  convoy::Duration RPCTimeout() const override { return rpcTimeout_; }
  convoy::Duration ReadWriteTimeout() const override { return readWriteTimeout_; }
  int IOBufferSize() const override { return ioBufferSize_; }
  rpcinfo::InteractionMode InteractionMode() const override { return interactionMode_; }
  serviceinfo::Protocol TransportProtocol() const override { return transportProtocol_; }

  std::shared_ptr<MutableRPCConfig> Clone() const override {
    auto c = take();
    c->copyFields(*this);
    return c;
  }
  void CopyFrom(const RPCConfig& from) override {
    auto* src = dynamic_cast<const rpcConfig*>(&from);
    if (src == nullptr) utils::StopProcess("CopyFrom: the configuration was not made by NewRPCConfig or Clone");
    copyFields(*src);
  }
  std::shared_ptr<RPCConfig> ImmutableView() override { return shared_from_this(); }
  bool IsConnectTimeoutLocked() const override { return (readOnlyMask_ & kBitConnectTimeout) != 0; }
  bool IsRPCTimeoutLocked() const override { return (readOnlyMask_ & kBitRPCTimeout) != 0; }
  bool IsReadWriteTimeoutLocked() const override { return (readOnlyMask_ & kBitReadWriteTimeout) != 0; }
  void LockConfig(int bits) override { readOnlyMask_ |= bits; }

  convoy::Error SetConnectTimeout(convoy::Duration d) override { return setLocked(kBitConnectTimeout, connectTimeout_, d); }
  convoy::Error SetIOBufferSize(int size) override { return setLocked(kBitIOBufferSize, ioBufferSize_, size); }
  convoy::Error SetInteractionMode(rpcinfo::InteractionMode mode) override {
    interactionMode_ = mode;
    return {};
  }
  convoy::Error SetRPCTimeout(convoy::Duration d) override { return setLocked(kBitRPCTimeout, rpcTimeout_, d); }
  convoy::Error SetReadWriteTimeout(convoy::Duration d) override {
    return setLocked(kBitReadWriteTimeout, readWriteTimeout_, d);
  }
  convoy::Error SetTransportProtocol(serviceinfo::Protocol p) override {
    transportProtocol_ = transportProtocol_ | p;
    return {};
  }

  void Recycle() override;

  void initialize() {
    readOnlyMask_ = 0;
    rpcTimeout_ = convoy::Duration::zero();
    connectTimeout_ = kDefaultConnectTimeout;
    readWriteTimeout_ = kDefaultReadWriteTimeout;
    ioBufferSize_ = kDefaultBufferSize;
    transportProtocol_ = serviceinfo::Protocol::PurePayload;
    interactionMode_ = InteractionMode::PingPong;
  }

 private:
  template <typename T>
  convoy::Error setLocked(int bit, T& field, T value) {
    if ((readOnlyMask_ & bit) != 0) return rpcerrors::ErrOperationNotSupported;
    field = value;
    return {};
  }
  void copyFields(const rpcConfig& o) {
    readOnlyMask_ = o.readOnlyMask_;
    rpcTimeout_ = o.rpcTimeout_;
    connectTimeout_ = o.connectTimeout_;
    readWriteTimeout_ = o.readWriteTimeout_;
    ioBufferSize_ = o.ioBufferSize_;
    transportProtocol_ = o.transportProtocol_;
    interactionMode_ = o.interactionMode_;
  }

  int readOnlyMask_ = 0;
  convoy::Duration rpcTimeout_{};
  convoy::Duration connectTimeout_ = kDefaultConnectTimeout;
  convoy::Duration readWriteTimeout_ = kDefaultReadWriteTimeout;
  int ioBufferSize_ = kDefaultBufferSize;
  serviceinfo::Protocol transportProtocol_ = serviceinfo::Protocol::PurePayload;
  rpcinfo::InteractionMode interactionMode_ = InteractionMode::PingPong;
};

utils::FreeList<rpcConfig>& freeList() {
  // Never destroyed: records come back from threads still running at exit.
  static auto& list = *new utils::FreeList<rpcConfig>;
  return list;
}

void rpcConfig::Recycle() {
  initialize();
  freeList().Put(shared_from_this());
}

std::shared_ptr<rpcConfig> take() {
  auto p = freeList().Take();
  return p ? p : std::make_shared<rpcConfig>();
}

}  // namespace

std::shared_ptr<RPCConfig> NewRPCConfig() {
  auto c = take();
  c->initialize();
  return c;
}

std::shared_ptr<MutableRPCConfig> AsMutableRPCConfig(const std::shared_ptr<RPCConfig>& c) {
  return std::dynamic_pointer_cast<MutableRPCConfig>(c);
}

}  // namespace brisk::rpcinfo
