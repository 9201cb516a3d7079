// The unit that moves through the RPC transport: one request, reply,
// exception reply or stream frame with its call information, payload,
// transport metadata, tags, protocol and payload codec. Messages and their
// transport metadata come from process-wide pools and go back on Recycle.
//
//   auto msg = NewMessageWithNewer(svc, ri, MessageType::Call, RPCRole::Server);
//   ... codec fills it; msg->NewData("GetTransferContent") makes the arguments ...
//   msg->Recycle();   // msg must not be touched afterwards
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "lib/rpc/pkg/remote/payload_data.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"
#include "lib/rpc/pkg/serviceinfo/protocol.h"
#include "lib/rpc/pkg/serviceinfo/service_info.h"

namespace brisk::remote {

class PayloadCodec;

enum class MessageType : int32_t {
  InvalidMessageType = 0,
  Call = 1,
  Reply = 2,
  Exception = 3,
  Oneway = 4,
  Stream = 5,
};

enum class RPCRole : intptr_t { None = -1, Client = 0, Server = 1 };

struct ProtocolInfo {
  serviceinfo::Protocol TransProto = serviceinfo::Protocol::PurePayload;
  serviceinfo::PayloadCodec CodecType = serviceinfo::PayloadCodec::Thrift;
  friend bool operator==(const ProtocolInfo&, const ProtocolInfo&) = default;
};

inline ProtocolInfo NewProtocolInfo(serviceinfo::Protocol tp, serviceinfo::PayloadCodec ct) { return {tp, ct}; }

using IntInfo = std::unordered_map<uint16_t, std::string>;
using StrInfo = std::unordered_map<std::string, std::string>;

// The integer-keyed and string-keyed header metadata of a message.
class TransInfo {
 public:
  virtual ~TransInfo() = default;
  // Merges kv (a null map changes nothing); into empty metadata the given map
  // is adopted instead of copied, so the caller hands it over.
  virtual void PutTransIntInfo(IntInfo* kv) = 0;
  virtual void PutTransStrInfo(StrInfo* kv) = 0;
  virtual void Recycle() = 0;
  // The record's own maps (live).
  virtual IntInfo& TransIntInfo() = 0;
  virtual StrInfo& TransStrInfo() = 0;
};

class Message {
 public:
  virtual ~Message() = default;
  virtual const Data& GetData() const = 0;
  virtual remote::MessageType MessageType() const = 0;
  // Makes the arguments record of a received call when there is none yet;
  // whether the payload is now present.
  virtual bool NewData(std::string_view method) = 0;
  virtual remote::PayloadCodec* PayloadCodec() const = 0;
  virtual int64_t PayloadLen() const = 0;
  virtual remote::ProtocolInfo ProtocolInfo() const = 0;
  virtual std::shared_ptr<rpcinfo::RPCInfo> RPCInfo() const = 0;
  virtual RPCRole GetRPCRole() const = 0;
  // Resets the message and returns it to its pool.
  virtual void Recycle() = 0;
  virtual const std::shared_ptr<const serviceinfo::ServiceInfo>& ServiceInfo() const = 0;
  virtual void SetMessageType(remote::MessageType t) = 0;
  virtual void SetPayloadCodec(remote::PayloadCodec* pc) = 0;
  virtual void SetPayloadLen(int64_t n) = 0;
  virtual void SetProtocolInfo(const remote::ProtocolInfo& pi) = 0;
  virtual std::map<std::string, std::any>& Tags() = 0;
  virtual remote::TransInfo& TransInfo() = 0;

  // Replaces the payload record (a handler filling a message it made).
  virtual void SetData(Data d) = 0;
};

using MessagePtr = std::shared_ptr<Message>;

MessagePtr NewMessage(Data data, std::shared_ptr<const serviceinfo::ServiceInfo> svc,
                      std::shared_ptr<rpcinfo::RPCInfo> ri, MessageType t, RPCRole role);
MessagePtr NewMessageWithNewer(std::shared_ptr<const serviceinfo::ServiceInfo> svc,
                               std::shared_ptr<rpcinfo::RPCInfo> ri, MessageType t, RPCRole role);
// Recycle of the message; nothing for null.
void RecycleMessage(const MessagePtr& m);
// Gives `send` the protocol and the payload codec of `recv`.
void FillSendMsgFromRecvMsg(const Message& recv, Message& send);

// The shared descriptor with every field empty that a reset message holds.
const std::shared_ptr<const serviceinfo::ServiceInfo>& EmptyServiceInfo();

}  // namespace brisk::remote
