#include "lib/rpc/pkg/remote/codec/protobuf/error_proto.h"

#include "lib/platform/format.h"
#include "lib/rpc/pkg/remote/codec/protobuf/rapidbuf.h"

namespace brisk::codec::protobuf {

std::string ErrorProto::String() const {
  std::string s;
  if (TypeID != 0) s += convoy::Sprintf("TypeID:%d", TypeID);
  if (!Message.empty()) {
    if (!s.empty()) s += " ";
    s += "Message:" + convoy::Sprintf("%q", Message);
  }
  return s;
}

convoy::Result<std::vector<uint8_t>> ErrorProto::Marshal(std::vector<uint8_t> out) const {
  uint8_t tmp[10];
  if (TypeID != 0) {
    out.push_back(0x08);
    // int32 values are sign-extended to 64 bits on the wire.
    int n = AppendVarint(tmp, uint64_t(int64_t(TypeID)));
    out.insert(out.end(), tmp, tmp + n);
  }
  if (!Message.empty()) {
    out.push_back(0x12);
    int n = AppendVarint(tmp, Message.size());
    out.insert(out.end(), tmp, tmp + n);
    out.insert(out.end(), Message.begin(), Message.end());
  }
  return out;
}

namespace {
// Passes over a field of an unknown number; the bytes it took, or -1.
int skipField(std::span<const uint8_t> b, int8_t wt) {
  switch (wt) {
    case 0: return ConsumeVarint(b).n;
    case 1: return b.size() >= 8 ? 8 : -1;
    case 2: return ConsumeBytes(b).n;
    case 5: return b.size() >= 4 ? 4 : -1;
    default: return -1;
  }
}
}  // namespace

convoy::Error ErrorProto::Unmarshal(std::span<const uint8_t> b) {
  Reset();
  while (!b.empty()) {
    Tag t = ConsumeTag(b);
    if (t.n < 0) return ErrInvalidWireFormat();
    b = b.subspan(size_t(t.n));
    int n;
    if (t.field == 1 && t.wireType == 0) {
      Varint v = ConsumeVarint(b);
      n = v.n;
      TypeID = int32_t(v.value);
    } else if (t.field == 2 && t.wireType == 2) {
      LengthDelimited ld = ConsumeBytes(b);
      n = ld.n;
      if (n >= 0) Message.assign(ld.bytes.begin(), ld.bytes.end());
    } else {
      n = skipField(b, t.wireType);
    }
    if (n < 0) return ErrInvalidWireFormat();
    b = b.subspan(size_t(n));
  }
  return {};
}

convoy::Error pbError::Unmarshal(std::span<const uint8_t> b) {
  if (b.empty()) return {};
  auto p = std::make_shared<ErrorProto>();
  CONVOY_TRY(p->Unmarshal(b));
  errProto = std::move(p);
  return {};
}

std::shared_ptr<pbError> NewPbError(int32_t typeID, std::string message) {
  auto p = std::make_shared<ErrorProto>();
  p->TypeID = typeID;
  p->Message = std::move(message);
  return std::make_shared<pbError>(std::move(p));
}

}  // namespace brisk::codec::protobuf
