#include "lib/rpc/pkg/remote/codec/thrift/binary_protocol.h"

#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/codec/util.h"

namespace brisk::codec::thrift {

namespace bt = bthrift;

namespace {

struct Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<BinaryProtocol>> items;
};

Pool& pool() {
  static auto* p = new Pool();
  return *p;
}

}  // namespace

BinaryProtocol* NewBinaryProtocol(remote::ByteBuffer* trans, int64_t payloadLen, int64_t limit) {
  BinaryProtocol* p = nullptr;
  {
    auto& pl = pool();
    std::lock_guard lock(pl.mu);
    if (!pl.items.empty()) {
      p = pl.items.back().release();
      pl.items.pop_back();
    }
  }
  if (p == nullptr) p = new BinaryProtocol();
  p->trans_ = trans;
  p->end_ = payloadLen > 0 && trans != nullptr ? int64_t(trans->ReadLen()) + payloadLen : -1;
  p->limit_ = limit > 0 ? limit : kDefaultMaxFrameSize;
  return p;
}

void BinaryProtocol::Recycle() {
  (void)Commit();
  trans_ = nullptr;
  end_ = -1;
  auto& pl = pool();
  std::lock_guard lock(pl.mu);
  if (pl.items.size() < 4096)
    pl.items.emplace_back(this);
  else
    delete this;
}

convoy::Error BinaryProtocol::Flush() { return perrors::NewProtocolError(trans_->Flush()); }

int64_t BinaryProtocol::RemainingBytes() const {
  if (end_ < 0) return -1;
  return std::max<int64_t>(0, end_ - trans_->ReadLen() - int64_t(winPos_));
}

convoy::Error BinaryProtocol::Commit() {
  size_t n = winPos_;
  win_ = {};
  winPos_ = 0;
  if (n == 0 || trans_ == nullptr) return {};
  auto r = trans_->Next(int(n));
  return r ? convoy::Error() : perrors::NewProtocolError(r.error());
}

convoy::Error BinaryProtocol::put(const void* p, int n) {
  auto b = trans_->Malloc(n);
  if (!b) return perrors::NewProtocolError(b.error());
  std::memcpy(b->data(), p, size_t(n));
  return {};
}

convoy::Error BinaryProtocol::WriteMessageBegin(std::string_view name, int32_t type, int32_t seq) {
  CONVOY_TRY(WriteI32(int32_t(bt::kVersion1 | uint32_t(type))));
  CONVOY_TRY(WriteString(name));
  return WriteI32(seq);
}

convoy::Error BinaryProtocol::WriteFieldBegin(std::string_view, bt::TType type, int16_t id) {
  CONVOY_TRY(WriteByte(int8_t(type)));
  return WriteI16(id);
}

convoy::Error BinaryProtocol::WriteMapBegin(bt::TType key, bt::TType value, int32_t size) {
  CONVOY_TRY(WriteByte(int8_t(key)));
  CONVOY_TRY(WriteByte(int8_t(value)));
  return WriteI32(size);
}

convoy::Error BinaryProtocol::WriteListBegin(bt::TType elem, int32_t size) {
  CONVOY_TRY(WriteByte(int8_t(elem)));
  return WriteI32(size);
}

convoy::Error BinaryProtocol::WriteByte(int8_t v) { return put(&v, 1); }
convoy::Error BinaryProtocol::WriteI16(int16_t v) {
  uint8_t b[2];
  bt::detail::put16(b, uint16_t(v));
  return put(b, 2);
}
convoy::Error BinaryProtocol::WriteI32(int32_t v) {
  uint8_t b[4];
  bt::detail::put32(b, uint32_t(v));
  return put(b, 4);
}
convoy::Error BinaryProtocol::WriteI64(int64_t v) {
  uint8_t b[8];
  bt::detail::put64(b, uint64_t(v));
  return put(b, 8);
}
convoy::Error BinaryProtocol::WriteDouble(double v) { return WriteI64(std::bit_cast<int64_t>(v)); }

convoy::Error BinaryProtocol::WriteString(std::string_view v) {
  CONVOY_TRY(WriteI32(int32_t(v.size())));
  auto [n, err] = trans_->WriteString(v);
  (void)n;
  return err;
}

convoy::Error BinaryProtocol::WriteBinary(std::string_view v) {
  CONVOY_TRY(WriteI32(int32_t(v.size())));
  auto [n, err] = trans_->WriteBinary(std::span(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
  (void)n;
  return err;
}

convoy::Result<std::span<uint8_t>> BinaryProtocol::take(int n) {
  if (end_ >= 0 && RemainingBytes() < n)
    return convoy::Unexpected(perrors::NewProtocolErrorWithType(
        perrors::InvalidData, "invalid data: read past the end of the payload"));
  if (win_.size() - winPos_ >= size_t(n)) {
    auto s = win_.subspan(winPos_, size_t(n));
    winPos_ += size_t(n);
    return s;
  }
  CONVOY_TRY(Commit());
  // Look at everything that has arrived (at least n bytes, waiting for them
  // as the buffer does), but never past the end of a known payload.
  int64_t want = std::max<int64_t>(n, trans_->ReadableLen());
  if (end_ >= 0) want = std::min<int64_t>(want, RemainingBytes());
  auto b = trans_->Peek(int(want));
  if (!b) return convoy::Unexpected(perrors::NewProtocolError(b.error()));
  win_ = *b;
  winPos_ = size_t(n);
  return win_.subspan(0, size_t(n));
}

convoy::Error BinaryProtocol::ReadMessageBegin(std::string& name, int32_t& type, int32_t& seq) {
  int32_t word = 0;
  CONVOY_TRY(ReadI32(word));
  if (word > 0) return perrors::NewProtocolErrorWithType(perrors::BadVersion, "Missing version in ReadMessageBegin");
  type = int32_t(uint32_t(word) & 0xFF);
  if ((uint32_t(word) & bt::kVersionMask) != bt::kVersion1)
    return perrors::NewProtocolErrorWithType(perrors::BadVersion, "Bad version in ReadMessageBegin");
  CONVOY_TRY(ReadString(name));
  return ReadI32(seq);
}

convoy::Error BinaryProtocol::ReadFieldBegin(std::string& name, bt::TType& type, int16_t& id) {
  name.clear();
  id = 0;
  int8_t t = 0;
  CONVOY_TRY(ReadByte(t));
  type = bt::TType(uint8_t(t));
  if (type == bt::STOP) return {};
  return ReadI16(id);
}

convoy::Error BinaryProtocol::ReadMapBegin(bt::TType& key, bt::TType& value, int32_t& size) {
  int8_t k = 0, v = 0;
  CONVOY_TRY(ReadByte(k));
  CONVOY_TRY(ReadByte(v));
  key = bt::TType(uint8_t(k));
  value = bt::TType(uint8_t(v));
  CONVOY_TRY(ReadI32(size));
  if (size < 0) return perrors::InvalidDataLength();
  return {};
}

convoy::Error BinaryProtocol::ReadListBegin(bt::TType& elem, int32_t& size) {
  int8_t e = 0;
  CONVOY_TRY(ReadByte(e));
  elem = bt::TType(uint8_t(e));
  CONVOY_TRY(ReadI32(size));
  if (size < 0) return perrors::InvalidDataLength();
  return {};
}

convoy::Error BinaryProtocol::ReadBool(bool& v) {
  int8_t b = 0;
  CONVOY_TRY(ReadByte(b));
  v = b == 1;
  return {};
}
convoy::Error BinaryProtocol::ReadByte(int8_t& v) {
  CONVOY_ASSIGN_OR_RETURN(auto b, take(1));
  v = int8_t(b[0]);
  return {};
}
convoy::Error BinaryProtocol::ReadI16(int16_t& v) {
  CONVOY_ASSIGN_OR_RETURN(auto b, take(2));
  v = int16_t(bt::detail::get16(b.data()));
  return {};
}
convoy::Error BinaryProtocol::ReadI32(int32_t& v) {
  CONVOY_ASSIGN_OR_RETURN(auto b, take(4));
  v = int32_t(bt::detail::get32(b.data()));
  return {};
}
convoy::Error BinaryProtocol::ReadI64(int64_t& v) {
  CONVOY_ASSIGN_OR_RETURN(auto b, take(8));
  v = int64_t(bt::detail::get64(b.data()));
  return {};
}
convoy::Error BinaryProtocol::ReadDouble(double& v) {
  int64_t i = 0;
  CONVOY_TRY(ReadI64(i));
  v = std::bit_cast<double>(i);
  return {};
}

convoy::Error BinaryProtocol::checkLength(int32_t n, const char* op) {
  if (n < 0) return perrors::InvalidDataLength();
  int64_t bound = end_ >= 0 ? RemainingBytes() : limit_;
  if (int64_t(n) > bound)
    return perrors::NewProtocolErrorWithType(perrors::InvalidData,
                                             std::string("[") + op + "] the " +
                                                 (std::string_view(op) == "ReadString" ? "string" : "binary") +
                                                 " size greater than buf length");
  return {};
}

convoy::Error BinaryProtocol::ReadString(std::string& v) {
  int32_t n = 0;
  CONVOY_TRY(ReadI32(n));
  CONVOY_TRY(checkLength(n, "ReadString"));
  if (win_.size() - winPos_ >= size_t(n)) {
    v.assign(reinterpret_cast<const char*>(win_.data() + winPos_), size_t(n));
    winPos_ += size_t(n);
    return {};
  }
  CONVOY_TRY(Commit());
  auto s = trans_->ReadString(n);
  if (!s) return perrors::NewProtocolError(s.error());
  v = std::move(*s);
  return {};
}

convoy::Error BinaryProtocol::ReadBinary(std::string& v) {
  int32_t n = 0;
  CONVOY_TRY(ReadI32(n));
  CONVOY_TRY(checkLength(n, "ReadBinary"));
  if (win_.size() - winPos_ >= size_t(n)) {
    v.assign(reinterpret_cast<const char*>(win_.data() + winPos_), size_t(n));
    winPos_ += size_t(n);
    return {};
  }
  CONVOY_TRY(Commit());
  auto s = trans_->ReadBinary(n);
  if (!s) return s.error();
  v.assign(s->begin(), s->end());
  return {};
}

convoy::Error BinaryProtocol::skip(bt::TType type, int depth) {
  if (depth <= 0) return bt::DepthLimitExceeded();
  switch (type) {
    case bt::BOOL:
    case bt::BYTE: {
      int8_t v;
      return ReadByte(v);
    }
    case bt::I16: {
      int16_t v;
      return ReadI16(v);
    }
    case bt::I32: {
      int32_t v;
      return ReadI32(v);
    }
    case bt::I64:
    case bt::DOUBLE: {
      int64_t v;
      return ReadI64(v);
    }
    case bt::STRING: {
      int32_t n = 0;
      CONVOY_TRY(ReadI32(n));
      CONVOY_TRY(checkLength(n, "ReadBinary"));
      if (win_.size() - winPos_ >= size_t(n)) {
        winPos_ += size_t(n);
        return {};
      }
      CONVOY_TRY(Commit());
      // Taken (not skipped) so that the bytes count as read.
      auto r = trans_->Next(n);
      return r ? convoy::Error() : perrors::NewProtocolError(r.error());
    }
    case bt::STRUCT: {
      std::string name;
      for (;;) {
        bt::TType ft;
        int16_t id;
        CONVOY_TRY(ReadFieldBegin(name, ft, id));
        if (ft == bt::STOP) return {};
        CONVOY_TRY(skip(ft, depth - 1));
      }
    }
    case bt::MAP: {
      bt::TType k, v;
      int32_t n = 0;
      CONVOY_TRY(ReadMapBegin(k, v, n));
      for (int32_t i = 0; i < n; ++i) {
        CONVOY_TRY(skip(k, depth - 1));
        CONVOY_TRY(skip(v, depth - 1));
      }
      return {};
    }
    case bt::SET:
    case bt::LIST: {
      bt::TType e;
      int32_t n = 0;
      CONVOY_TRY(ReadListBegin(e, n));
      for (int32_t i = 0; i < n; ++i) CONVOY_TRY(skip(e, depth - 1));
      return {};
    }
    default:
      return bt::UnknownDataType(int(type));
  }
}

}  // namespace brisk::codec::thrift
