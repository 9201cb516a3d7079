// Helpers shared by the API records' tests: hex byte strings, both writers,
// both readers side by side, and a protocol that fails at a chosen call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/protocol/bthrift/struct_codec.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"

namespace convoy::idltest {

namespace bt = ::brisk::bthrift;
using Bytes = std::vector<uint8_t>;

// Bytes from hex digits; blanks are ignored.
inline Bytes hex(std::string_view s) {
  Bytes out;
  int hi = -1;
  for (char c : s) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(uint8_t(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string hexOf(const Bytes& b) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The fast writer's bytes; BLength must equal what it writes.
template <typename M>
Bytes fast(const M* m) {
  Bytes b(size_t(bt::BLengthOf(m)), 0xEE);
  EXPECT_EQ(size_t(bt::FastWriteNocopyOf(m, b, nullptr)), b.size()) << "BLength differs from the bytes written";
  return b;
}
template <typename M>
Bytes fast(const M& m) {
  return fast(&m);
}

// The plain writer's bytes over the in-memory binary protocol.
template <typename M>
Bytes plain(const M* m) {
  bt::MemoryProtocol p;
  EXPECT_FALSE(bt::WriteOf(m, p));
  return p.Bytes();
}
template <typename M>
Bytes plain(const M& m) {
  return plain(&m);
}

// Reads `b` with the typed fast reader, the descriptor's fast reader and the
// plain reader into copies of `start`; all must agree on the error text and
// kind, and on success on the bytes consumed and the record.
template <typename M>
convoy::Error readAll(const Bytes& b, M* fastOut = nullptr, M* plainOut = nullptr, const M& start = M()) {
  M f = start, d = start, p = start;
  auto s = f.FastRead(b);
  convoy::Error derr;
  int dn = bt::StructFastRead(M::Descriptor(), &d, b, bt::kMaxReadDepth, derr);
  bt::MemoryProtocol proto(b);
  convoy::Error pe = p.Read(proto);
  EXPECT_EQ(s.err.Text(), pe.Text());
  EXPECT_EQ(s.err.Text(), derr.Text());
  EXPECT_EQ(s.n, dn);
  EXPECT_EQ(::brisk::perrors::TypeId(s.err), ::brisk::perrors::TypeId(pe));
  EXPECT_TRUE(f.DeepEqual(&d));
  if (!s.err) {
    EXPECT_EQ(size_t(s.n), b.size());
    EXPECT_TRUE(f.DeepEqual(&p)) << f.String() << "\n" << p.String();
  }
  if (fastOut) *fastOut = f;
  if (plainOut) *plainOut = p;
  return s.err;
}

// A binary protocol that fails the named call (reading or writing side)
// with "injected"; everything else goes to an in-memory protocol. It is not
// the in-memory protocol itself, so the codecs take their generic path.
class FaultyProtocol : public bt::TProtocol {
 public:
  FaultyProtocol(Bytes in, std::string failAt) : p_(std::move(in)), failAt_(std::move(failAt)) {}
  const Bytes& Written() const { return p_.Bytes(); }

#define CONVOY_FAULT(name, call)                                                              \
  if (failAt_ == name) return ::brisk::perrors::NewThriftProtocolException(1, "injected"); \
  return p_.call
  convoy::Error WriteMessageBegin(std::string_view n, int32_t t, int32_t s) override { return p_.WriteMessageBegin(n, t, s); }
  convoy::Error WriteMessageEnd() override { return p_.WriteMessageEnd(); }
  convoy::Error WriteStructBegin(std::string_view n) override { CONVOY_FAULT("WriteStructBegin", WriteStructBegin(n)); }
  convoy::Error WriteStructEnd() override { CONVOY_FAULT("WriteStructEnd", WriteStructEnd()); }
  convoy::Error WriteFieldBegin(std::string_view n, bt::TType t, int16_t id) override {
    CONVOY_FAULT("WriteFieldBegin", WriteFieldBegin(n, t, id));
  }
  convoy::Error WriteFieldEnd() override { CONVOY_FAULT("WriteFieldEnd", WriteFieldEnd()); }
  convoy::Error WriteFieldStop() override { CONVOY_FAULT("WriteFieldStop", WriteFieldStop()); }
  convoy::Error WriteMapBegin(bt::TType k, bt::TType v, int32_t s) override { return p_.WriteMapBegin(k, v, s); }
  convoy::Error WriteMapEnd() override { return p_.WriteMapEnd(); }
  convoy::Error WriteListBegin(bt::TType e, int32_t s) override { CONVOY_FAULT("WriteListBegin", WriteListBegin(e, s)); }
  convoy::Error WriteListEnd() override { return p_.WriteListEnd(); }
  convoy::Error WriteSetBegin(bt::TType e, int32_t s) override { return p_.WriteSetBegin(e, s); }
  convoy::Error WriteSetEnd() override { return p_.WriteSetEnd(); }
  convoy::Error WriteBool(bool v) override { return p_.WriteBool(v); }
  convoy::Error WriteByte(int8_t v) override { return p_.WriteByte(v); }
  convoy::Error WriteI16(int16_t v) override { return p_.WriteI16(v); }
  convoy::Error WriteI32(int32_t v) override { return p_.WriteI32(v); }
  convoy::Error WriteI64(int64_t v) override { return p_.WriteI64(v); }
  convoy::Error WriteDouble(double v) override { return p_.WriteDouble(v); }
  convoy::Error WriteString(std::string_view v) override { CONVOY_FAULT("WriteString", WriteString(v)); }
  convoy::Error WriteBinary(std::string_view v) override { CONVOY_FAULT("WriteString", WriteBinary(v)); }
  convoy::Error ReadMessageBegin(std::string& n, int32_t& t, int32_t& s) override { return p_.ReadMessageBegin(n, t, s); }
  convoy::Error ReadMessageEnd() override { return p_.ReadMessageEnd(); }
  convoy::Error ReadStructBegin(std::string& n) override { CONVOY_FAULT("ReadStructBegin", ReadStructBegin(n)); }
  convoy::Error ReadStructEnd() override { CONVOY_FAULT("ReadStructEnd", ReadStructEnd()); }
  convoy::Error ReadFieldBegin(std::string& n, bt::TType& t, int16_t& id) override { return p_.ReadFieldBegin(n, t, id); }
  convoy::Error ReadFieldEnd() override { CONVOY_FAULT("ReadFieldEnd", ReadFieldEnd()); }
  convoy::Error ReadMapBegin(bt::TType& k, bt::TType& v, int32_t& s) override { return p_.ReadMapBegin(k, v, s); }
  convoy::Error ReadMapEnd() override { return p_.ReadMapEnd(); }
  convoy::Error ReadListBegin(bt::TType& e, int32_t& s) override { return p_.ReadListBegin(e, s); }
  convoy::Error ReadListEnd() override { CONVOY_FAULT("ReadListEnd", ReadListEnd()); }
  convoy::Error ReadSetBegin(bt::TType& e, int32_t& s) override { return p_.ReadSetBegin(e, s); }
  convoy::Error ReadSetEnd() override { return p_.ReadSetEnd(); }
  convoy::Error ReadBool(bool& v) override { return p_.ReadBool(v); }
  convoy::Error ReadByte(int8_t& v) override { return p_.ReadByte(v); }
  convoy::Error ReadI16(int16_t& v) override { return p_.ReadI16(v); }
  convoy::Error ReadI32(int32_t& v) override { return p_.ReadI32(v); }
  convoy::Error ReadI64(int64_t& v) override { return p_.ReadI64(v); }
  convoy::Error ReadDouble(double& v) override { return p_.ReadDouble(v); }
  convoy::Error ReadString(std::string& v) override { return p_.ReadString(v); }
  convoy::Error ReadBinary(std::string& v) override { return p_.ReadBinary(v); }
  convoy::Error Skip(bt::TType t) override { return p_.Skip(t); }
#undef CONVOY_FAULT

 private:
  bt::MemoryProtocol p_;
  std::string failAt_;
};

// The ids of a record's fields in the fast writer's order.
inline std::vector<int> fastOrderIds(const bt::StructDesc& d) {
  std::vector<int> out;
  for (uint16_t i : d.fastOrder) out.push_back(d.fields[i].id);
  return out;
}
// The ids of a record's required fields in the order the readers test them.
inline std::vector<int> requiredIds(const bt::StructDesc& d) {
  std::vector<int> out;
  for (uint16_t i : d.required) out.push_back(d.fields[i].id);
  return out;
}

}  // namespace convoy::idltest
