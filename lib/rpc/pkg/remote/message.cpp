#include "lib/rpc/pkg/remote/message.h"

#include "lib/rpc/pkg/utils/free_list.h"

namespace brisk::remote {

namespace {

class transInfo final : public TransInfo, public std::enable_shared_from_this<transInfo> {
 public:
  void PutTransIntInfo(IntInfo* kv) override { put(intInfo_, kv); }
  void PutTransStrInfo(StrInfo* kv) override { put(strInfo_, kv); }
  void Recycle() override;
  IntInfo& TransIntInfo() override { return intInfo_; }
  StrInfo& TransStrInfo() override { return strInfo_; }

 private:
  template <typename M>
  static void put(M& own, M* kv) {
    if (kv == nullptr) return;
    if (own.empty()) {
      // Adopt the caller's map (and its storage) instead of copying it.
      own.swap(*kv);
      kv->clear();
      return;
    }
    for (auto& [k, v] : *kv) own.insert_or_assign(k, v);
  }

  IntInfo intInfo_;
  StrInfo strInfo_;
};

utils::FreeList<transInfo>& transInfoPool() {
  static auto* p = new utils::FreeList<transInfo>();
  return *p;
}

void transInfo::Recycle() {
  intInfo_.clear();
  strInfo_.clear();
  transInfoPool().Put(shared_from_this());
}

std::shared_ptr<transInfo> newTransInfo() {
  auto t = transInfoPool().Take();
  return t ? t : std::make_shared<transInfo>();
}

class message final : public Message, public std::enable_shared_from_this<message> {
 public:
  const Data& GetData() const override { return data_; }
  remote::MessageType MessageType() const override { return msgType_; }
  bool NewData(std::string_view method) override {
    if (data_.present()) return false;
    if (auto mi = svcInfo_ ? svcInfo_->MethodInfo(method) : nullptr) data_ = Data::FromAny(mi->NewArgs());
    return data_.present();
  }
  remote::PayloadCodec* PayloadCodec() const override { return payloadCodec_; }
  int64_t PayloadLen() const override { return payloadSize_; }
  remote::ProtocolInfo ProtocolInfo() const override { return protocol_; }
  std::shared_ptr<rpcinfo::RPCInfo> RPCInfo() const override { return rpcInfo_; }
  RPCRole GetRPCRole() const override { return rpcRole_; }
  void Recycle() override;
  const std::shared_ptr<const serviceinfo::ServiceInfo>& ServiceInfo() const override { return svcInfo_; }
  void SetMessageType(remote::MessageType t) override { msgType_ = t; }
  void SetPayloadCodec(remote::PayloadCodec* pc) override { payloadCodec_ = pc; }
  void SetPayloadLen(int64_t n) override { payloadSize_ = n; }
  void SetProtocolInfo(const remote::ProtocolInfo& pi) override { protocol_ = pi; }
  std::map<std::string, std::any>& Tags() override { return tags_; }
  remote::TransInfo& TransInfo() override { return *transInfo_; }
  void SetData(Data d) override { data_ = std::move(d); }

  void init(Data data, std::shared_ptr<const serviceinfo::ServiceInfo> svc, std::shared_ptr<rpcinfo::RPCInfo> ri,
            remote::MessageType t, RPCRole role) {
    data_ = std::move(data);
    rpcInfo_ = std::move(ri);
    svcInfo_ = svc ? std::move(svc) : EmptyServiceInfo();
    msgType_ = t;
    rpcRole_ = role;
    transInfo_ = newTransInfo();
  }

 private:
  void zero() {
    msgType_ = remote::MessageType::InvalidMessageType;
    data_ = Data();
    rpcInfo_.reset();
    svcInfo_ = EmptyServiceInfo();
    rpcRole_ = RPCRole::None;
    compressType_ = 0;
    payloadSize_ = 0;
    if (transInfo_) {
      transInfo_->Recycle();
      transInfo_.reset();
    }
    tags_.clear();
    protocol_ = {};
  }

  remote::MessageType msgType_ = remote::MessageType::InvalidMessageType;
  Data data_;
  std::shared_ptr<rpcinfo::RPCInfo> rpcInfo_;
  std::shared_ptr<const serviceinfo::ServiceInfo> svcInfo_;
  RPCRole rpcRole_ = RPCRole::Client;
  int32_t compressType_ = 0;
  int64_t payloadSize_ = 0;
  std::shared_ptr<transInfo> transInfo_;
  std::map<std::string, std::any> tags_;
  remote::ProtocolInfo protocol_;
  remote::PayloadCodec* payloadCodec_ = nullptr;  // not owned; kept across a reset
};

utils::FreeList<message>& messagePool() {
  static auto* p = new utils::FreeList<message>();
  return *p;
}

void message::Recycle() {
  zero();
  messagePool().Put(shared_from_this());
}

std::shared_ptr<message> takeMessage() {
  auto m = messagePool().Take();
  return m ? m : std::make_shared<message>();
}

}  // namespace

const std::shared_ptr<const serviceinfo::ServiceInfo>& EmptyServiceInfo() {
  static const auto* empty = new std::shared_ptr<const serviceinfo::ServiceInfo>(
      std::make_shared<const serviceinfo::ServiceInfo>());
  return *empty;
}

MessagePtr NewMessage(Data data, std::shared_ptr<const serviceinfo::ServiceInfo> svc,
                      std::shared_ptr<rpcinfo::RPCInfo> ri, MessageType t, RPCRole role) {
  auto m = takeMessage();
  m->init(std::move(data), std::move(svc), std::move(ri), t, role);
  return m;
}

MessagePtr NewMessageWithNewer(std::shared_ptr<const serviceinfo::ServiceInfo> svc,
                               std::shared_ptr<rpcinfo::RPCInfo> ri, MessageType t, RPCRole role) {
  return NewMessage(Data(), std::move(svc), std::move(ri), t, role);
}

void RecycleMessage(const MessagePtr& m) {
  if (m) m->Recycle();
}

void FillSendMsgFromRecvMsg(const Message& recv, Message& send) {
  send.SetProtocolInfo(recv.ProtocolInfo());
  send.SetPayloadCodec(recv.PayloadCodec());
}

}  // namespace brisk::remote
