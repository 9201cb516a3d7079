#include "lib/rpc/pkg/remote/codec/plv_header.h"

#include <string>

#include "lib/platform/format.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/codec/util.h"
#include "lib/rpc/pkg/remote/trans_error.h"
#include "lib/rpc/pkg/remoteinfo/remote_info.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::codec {

namespace {

constexpr uint8_t kInfoPadding = 0x00;
constexpr uint8_t kInfoStrKV = 0x01;
constexpr uint8_t kInfoIntKV = 0x10;
constexpr uint8_t kInfoACLToken = 0x11;
constexpr size_t kMaxHeaderInfoSize = 65536;
constexpr size_t kFixedSize = 14;

std::string hexOf(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string s = "0x";
  for (uint8_t c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

uint16_t getFlags(remote::Message& msg) {
  auto& tags = msg.Tags();
  auto it = tags.find(kHeaderFlagsKey);
  if (it == tags.end()) return 0;
  if (const auto* f = std::any_cast<HeaderFlags>(&it->second)) return uint16_t(*f);
  rpclog::Warnf("BRISK: the type of headerFlags is invalid, %s", it->second.type().name());
  return 0;
}

// The info blocks and padding; the header-info size so far (from 2).
convoy::Result<size_t> writeKVInfo(size_t written, remote::Message& msg, remote::ByteBuffer& out) {
  auto& strs = msg.TransInfo().TransStrInfo();
  auto& ints = msg.TransInfo().TransIntInfo();
  auto put = [&](convoy::Result<int> r) -> convoy::Error {
    if (!r) return r.error();
    written += size_t(*r);
    return {};
  };
  auto tooMany = [](size_t n) {
    return convoy::Error::New(convoy::Sprintf("%d entries do not fit a 2-byte count", n));
  };
  auto token = strs.find(kGDPRToken);
  if (token != strs.end()) {
    CONVOY_TRY(WriteByte(kInfoACLToken, out));
    written += 1;
    CONVOY_TRY(put(WriteString2BLen(token->second, out)));
  }
  size_t strCount = strs.size() - (token != strs.end() ? 1 : 0);
  if (strCount > 0) {
    if (strCount > 0xFFFF) return convoy::Unexpected(tooMany(strCount));
    CONVOY_TRY(WriteByte(kInfoStrKV, out));
    CONVOY_TRY(WriteUint16(uint16_t(strCount), out));
    written += 3;
    for (const auto& [k, v] : strs) {
      if (k == kGDPRToken) continue;
      CONVOY_TRY(put(WriteString2BLen(k, out)));
      CONVOY_TRY(put(WriteString2BLen(v, out)));
    }
  }
  if (!ints.empty()) {
    if (ints.size() > 0xFFFF) return convoy::Unexpected(tooMany(ints.size()));
    CONVOY_TRY(WriteByte(kInfoIntKV, out));
    CONVOY_TRY(WriteUint16(uint16_t(ints.size()), out));
    written += 3;
    for (const auto& [k, v] : ints) {
      CONVOY_TRY(WriteUint16(k, out));
      written += 2;
      CONVOY_TRY(put(WriteString2BLen(v, out)));
    }
  }
  size_t pad = (4 - written % 4) % 4;
  for (size_t i = 0; i < pad; ++i) CONVOY_TRY(WriteByte(0, out));
  return written + pad;
}

// A u16 count and that many string entries from b at off; the offset after them.
convoy::Result<size_t> readStrKVInfo(std::span<const uint8_t> b, size_t off, remote::StrInfo& into) {
  auto count = Bytes2Uint16(b, off);
  if (!count)
    return convoy::Unexpected(convoy::Error::New("error reading str kv info size: " + count.error().Text()));
  off += 2;
  for (uint16_t i = 0; i < *count; ++i) {
    auto k = ReadString2BLen(b, off);
    if (!k) return convoy::Unexpected(convoy::Error::New("error reading str kv info: " + k.error().Text()));
    off += size_t(k->n);
    auto v = ReadString2BLen(b, off);
    if (!v) return convoy::Unexpected(convoy::Error::New("error reading str kv info: " + v.error().Text()));
    off += size_t(v->n);
    into.insert_or_assign(std::move(k->value), std::move(v->value));
  }
  return off;
}

convoy::Result<size_t> readIntKVInfo(std::span<const uint8_t> b, size_t off, remote::IntInfo& into) {
  auto count = Bytes2Uint16(b, off);
  if (!count)
    return convoy::Unexpected(convoy::Error::New("error reading int kv info size: " + count.error().Text()));
  off += 2;
  for (uint16_t i = 0; i < *count; ++i) {
    auto k = Bytes2Uint16(b, off);
    if (!k) return convoy::Unexpected(convoy::Error::New("error reading int kv info: " + k.error().Text()));
    off += 2;
    auto v = ReadString2BLen(b, off);
    if (!v) return convoy::Unexpected(convoy::Error::New("error reading int kv info: " + v.error().Text()));
    off += size_t(v->n);
    into.insert_or_assign(*k, std::move(v->value));
  }
  return off;
}

convoy::Error readKVInfo(std::span<const uint8_t> b, size_t off, remote::Message& msg) {
  auto& strs = msg.TransInfo().TransStrInfo();
  auto& ints = msg.TransInfo().TransIntInfo();
  while (off < b.size()) {
    uint8_t type = b[off++];
    switch (type) {
      case kInfoPadding:
        continue;
      case kInfoStrKV: {
        CONVOY_ASSIGN_OR_RETURN(off, readStrKVInfo(b, off, strs));
        break;
      }
      case kInfoIntKV: {
        CONVOY_ASSIGN_OR_RETURN(off, readIntKVInfo(b, off, ints));
        break;
      }
      case kInfoACLToken: {
        auto t = ReadString2BLen(b, off);
        if (!t) return convoy::Error::New("error reading acl token: " + t.error().Text());
        off += size_t(t->n);
        strs.insert_or_assign(kGDPRToken, std::move(t->value));
        break;
      }
      default:
        return convoy::Error::New(convoy::Sprintf("invalid infoIDType[%#x]", type));
    }
  }
  return {};
}

void fillBasicInfoOfPlvHeader(remote::Message& msg) {
  auto ri = msg.RPCInfo();
  if (!ri) return;
  auto& strs = msg.TransInfo().TransStrInfo();
  auto& ints = msg.TransInfo().TransIntInfo();
  auto rip = strs.find(kHeaderTransRemoteAddr);
  bool hasRip = rip != strs.end() && !rip->second.empty();
  if (msg.GetRPCRole() == remote::RPCRole::Server) {
    auto from = rpcinfo::AsMutableEndpointInfo(ri->From());
    if (!from) return;
    if (hasRip) (void)from->SetAddress(utils::NewNetAddr("tcp", rip->second));
    auto svc = ints.find(SourceService);
    if (svc != ints.end() && !svc->second.empty()) (void)from->SetServiceName(svc->second);
    return;
  }
  if (auto to = std::dynamic_pointer_cast<remoteinfo::RemoteInfo>(ri->To()); to && hasRip)
    to->SetRemoteAddr(utils::NewNetAddr("tcp", rip->second));
}

}  // namespace

convoy::Result<remote::Reserved> EncodePlvHeader(const convoy::Context&, remote::Message& msg,
                                                 remote::ByteBuffer& out) {
  auto head = remote::Reserve(out, int(kFixedSize));
  if (!head)
    return convoy::Unexpected(
        perrors::NewProtocolErrorWithMsg(convoy::Sprintf("plvHeader malloc header meta failed, %s", head.error().Text())));
  head->PutUint32(4, kPlvHeaderMagic | getFlags(msg));
  auto ri = msg.RPCInfo();
  int32_t seq = ri && ri->Invocation() ? ri->Invocation()->SeqID() : 0;
  head->PutUint32(8, uint32_t(seq));
  if (auto e = WriteByte(0, out))
    return convoy::Unexpected(perrors::NewProtocolErrorWithMsg(convoy::Sprintf("plvHeader write protocol id failed, %s", e.Text())));
  if (auto e = WriteByte(0, out))
    return convoy::Unexpected(
        perrors::NewProtocolErrorWithMsg(convoy::Sprintf("plvHeader write transformIDs length failed, %s", e.Text())));
  auto size = writeKVInfo(2, msg, out);
  if (!size)
    return convoy::Unexpected(
        perrors::NewProtocolErrorWithMsg(convoy::Sprintf("plvHeader write kv info failed, %s", size.error().Text())));
  if (*size > kMaxHeaderInfoSize)
    return convoy::Unexpected(perrors::NewProtocolErrorWithMsg(convoy::Sprintf("invalid header length[%d]", *size)));
  head->PutUint16(12, uint16_t(*size / 4));
  return std::move(*head);
}

convoy::Error DecodePlvHeader(const convoy::Context&, remote::Message& msg, remote::ByteBuffer& in,
                              int64_t maxSize) {
  auto fixed = in.Next(int(kFixedSize));
  if (!fixed) return perrors::NewProtocolError(fixed.error());
  std::span<const uint8_t> h = *fixed;
  if ((Bytes2Uint32NoCheck(h.subspan(4)) & kMagicMask) != kPlvHeaderMagic)
    return perrors::NewProtocolErrorWithMsg("not PlvHeader protocol");
  uint32_t total = Bytes2Uint32NoCheck(h);
  uint16_t flags = Bytes2Uint16NoCheck(h.subspan(6));
  if (msg.MessageType() == remote::MessageType::Call) msg.Tags()[kHeaderFlagsKey] = HeaderFlags(flags);
  int32_t seq = int32_t(Bytes2Uint32NoCheck(h.subspan(8)));
  if (auto e = SetOrCheckSeqID(seq, msg)) rpclog::Warnf("the seqID in PlvHeader check failed, error=%s", e.Text());
  size_t infoSize = size_t(Bytes2Uint16NoCheck(h.subspan(12))) * 4;
  if (infoSize < 2) return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("invalid header length[%d]", infoSize));
  // The announced length is checked before anything more is awaited: it must
  // hold the rest of the header and stay within the limit.
  if (uint64_t(total) < uint64_t(infoSize) + 10)
    return perrors::NewProtocolErrorWithType(
        perrors::InvalidData,
        convoy::Sprintf("invalid data: PlvHeader total length(%d) below its header length(%d)", total, infoSize + 10));
  if (maxSize > 0 && int64_t(total) > maxSize)
    return perrors::NewProtocolErrorWithType(
        perrors::InvalidData,
        convoy::Sprintf("invalid data: payload size(%d) larger than the limit(%d)", total, maxSize));
  auto infoRes = in.Next(int(infoSize));
  if (!infoRes) return perrors::NewProtocolError(infoRes.error());
  std::span<const uint8_t> info = *infoRes;
  uint8_t protoID = info[0];
  if (protoID != 0 && protoID != 3 && protoID != 4)
    return convoy::Error::New(convoy::Sprintf("unsupported ProtocolID[%d]", protoID));
  size_t n = info[1];
  if (n > infoSize - 2)
    return perrors::NewProtocolErrorWithType(perrors::InvalidData,
                                             convoy::Sprintf("need read %d transformIDs, but not enough", n));
  if (auto e = readKVInfo(info, 2 + n, msg))
    return perrors::NewProtocolErrorWithMsg(
        convoy::Sprintf("plvHeader read kv info failed, %s, headerInfo=%s", e.Text(), hexOf(info)));
  fillBasicInfoOfPlvHeader(msg);
  msg.SetPayloadLen(int64_t(total) - int64_t(infoSize) - 10);
  return {};
}

convoy::Error DecodeMeshHeader(const convoy::Context&, remote::Message& msg, remote::ByteBuffer& in) {
  auto head = in.Next(4);
  if (!head)
    return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("meshHeader read header meta failed, %s", head.error().Text()));
  if ((Bytes2Uint32NoCheck(*head) & kMagicMask) != kMeshHeaderMagic)
    return perrors::NewProtocolErrorWithMsg("not MeshHeader protocol");
  uint16_t l = Bytes2Uint16NoCheck(head->subspan(2));
  auto body = in.Next(int(l));
  if (!body)
    return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("meshHeader read header buf failed, %s", body.error().Text()));
  auto r = readStrKVInfo(*body, 0, msg.TransInfo().TransStrInfo());
  if (!r) return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("meshHeader read kv info failed, %s", r.error().Text()));
  return {};
}

}  // namespace brisk::codec
