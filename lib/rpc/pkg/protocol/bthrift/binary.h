// The Thrift binary wire format over caller-given byte spans: stateless
// writes, exact lengths, reads that report the bytes they consumed, `Skip`
// with a nesting budget, and the message header. Generated message code
// calls these field after field; nothing here knows a message schema.
//
//   uint8_t buf[16];
//   int n = Binary.WriteFieldBegin(buf, "Port", TType::I64, 2);   // 3
//   n += Binary.WriteI64(std::span(buf).subspan(n), 80);          // 8
//   auto r = Binary.ReadI64(std::span<const uint8_t>(buf).subspan(3));
//   if (r.err) ...;  // r.value == 80, r.n == 8
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace brisk::bthrift {

// Wire type ids.
enum TType : uint8_t {
  STOP = 0,
  VOID = 1,
  BOOL = 2,
  BYTE = 3,
  DOUBLE = 4,
  I16 = 6,
  I32 = 8,
  I64 = 10,
  STRING = 11,
  STRUCT = 12,
  MAP = 13,
  SET = 14,
  LIST = 15,
};

// Message types of the message header.
enum MessageType : int32_t { CALL = 1, REPLY = 2, EXCEPTION = 3, ONEWAY = 4 };

inline constexpr int kDefaultSkipDepth = 64;
inline constexpr uint32_t kVersion1 = 0x80010000u;
inline constexpr uint32_t kVersionMask = 0xffff0000u;

// The zero-copy writer of a transport. The generated encoders only hand it
// down; no write of this format uses it.
class BinaryWriter {
 public:
  virtual ~BinaryWriter() = default;
  virtual convoy::Error WriteDirect(std::span<const uint8_t> bytes, int remainCap) = 0;
};

using WBuf = std::span<uint8_t>;
using RBuf = std::span<const uint8_t>;

// A read's value, the bytes it consumed and its error.
template <typename T>
struct ReadResult {
  T value{};
  int n = 0;
  convoy::Error err;
};

struct FieldHeader {
  TType type = STOP;
  int16_t id = 0;
  int n = 0;
  convoy::Error err;
};

struct ListHeader {
  TType elemType = STOP;
  int32_t size = 0;
  int n = 0;
  convoy::Error err;
};

struct MapHeader {
  TType keyType = STOP;
  TType valueType = STOP;
  int32_t size = 0;
  int n = 0;
  convoy::Error err;
};

struct MessageHeader {
  std::string name;
  int32_t type = 0;
  int32_t seqId = 0;
  int n = 0;
  convoy::Error err;
};

namespace detail {
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void put64(uint8_t* p, uint64_t v) {
  put32(p, uint32_t(v >> 32));
  put32(p + 4, uint32_t(v));
}
inline uint16_t get16(const uint8_t* p) { return uint16_t((uint16_t(p[0]) << 8) | p[1]); }
inline uint32_t get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t get64(const uint8_t* p) { return (uint64_t(get32(p)) << 32) | get32(p + 4); }

// The failures of the reads; built only on the failing path.
convoy::Error shortRead(const char* op, int need);
convoy::Error stringTooLong();
convoy::Error binaryTooLong();
}  // namespace detail

// The binary protocol: no state, every operation a pure function of its
// arguments. Writes never check room: the caller sizes the span first with
// the length functions.
struct BinaryProtocol {
  // ---- writes ----
  static int WriteMessageBegin(WBuf buf, std::string_view name, int32_t type, int32_t seq) {
    detail::put32(buf.data(), kVersion1 | uint32_t(type));
    int n = 4 + WriteString(buf.subspan(4), name);
    detail::put32(buf.data() + n, uint32_t(seq));
    return n + 4;
  }
  static int WriteMessageEnd(WBuf) { return 0; }
  static int WriteStructBegin(WBuf, std::string_view) { return 0; }
  static int WriteStructEnd(WBuf) { return 0; }
  static int WriteFieldBegin(WBuf buf, std::string_view, TType type, int16_t id) {
    buf[0] = type;
    detail::put16(buf.data() + 1, uint16_t(id));
    return 3;
  }
  static int WriteFieldEnd(WBuf) { return 0; }
  static int WriteFieldStop(WBuf buf) {
    buf[0] = STOP;
    return 1;
  }
  static int WriteMapBegin(WBuf buf, TType k, TType v, int size) {
    buf[0] = k;
    buf[1] = v;
    detail::put32(buf.data() + 2, uint32_t(size));
    return 6;
  }
  static int WriteMapEnd(WBuf) { return 0; }
  static int WriteListBegin(WBuf buf, TType elem, int size) {
    buf[0] = elem;
    detail::put32(buf.data() + 1, uint32_t(size));
    return 5;
  }
  static int WriteListEnd(WBuf) { return 0; }
  static int WriteSetBegin(WBuf buf, TType elem, int size) { return WriteListBegin(buf, elem, size); }
  static int WriteSetEnd(WBuf) { return 0; }
  static int WriteBool(WBuf buf, bool v) {
    buf[0] = v ? 1 : 0;
    return 1;
  }
  static int WriteByte(WBuf buf, int8_t v) {
    buf[0] = uint8_t(v);
    return 1;
  }
  static int WriteI16(WBuf buf, int16_t v) {
    detail::put16(buf.data(), uint16_t(v));
    return 2;
  }
  static int WriteI32(WBuf buf, int32_t v) {
    detail::put32(buf.data(), uint32_t(v));
    return 4;
  }
  static int WriteI64(WBuf buf, int64_t v) {
    detail::put64(buf.data(), uint64_t(v));
    return 8;
  }
  static int WriteDouble(WBuf buf, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    detail::put64(buf.data(), bits);
    return 8;
  }
  static int WriteString(WBuf buf, std::string_view v) {
    detail::put32(buf.data(), uint32_t(v.size()));
    // A source that already lies at the destination is not copied.
    if (!v.empty() && v.data() != reinterpret_cast<const char*>(buf.data() + 4))
      std::memcpy(buf.data() + 4, v.data(), v.size());
    return 4 + int(v.size());
  }
  static int WriteBinary(WBuf buf, std::span<const uint8_t> v) {
    return WriteString(buf, std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
  }
  static int WriteStringNocopy(WBuf buf, BinaryWriter*, std::string_view v) { return WriteString(buf, v); }
  static int WriteBinaryNocopy(WBuf buf, BinaryWriter*, std::span<const uint8_t> v) { return WriteBinary(buf, v); }

  // ---- lengths ----
  static int MessageBeginLength(std::string_view name, int32_t, int32_t) { return 12 + int(name.size()); }
  static int MessageEndLength() { return 0; }
  static int StructBeginLength(std::string_view) { return 0; }
  static int StructEndLength() { return 0; }
  static int FieldBeginLength(std::string_view, TType, int16_t) { return 3; }
  static int FieldEndLength() { return 0; }
  static int FieldStopLength() { return 1; }
  static int MapBeginLength(TType, TType, int) { return 6; }
  static int MapEndLength() { return 0; }
  static int ListBeginLength(TType, int) { return 5; }
  static int ListEndLength() { return 0; }
  static int SetBeginLength(TType, int) { return 5; }
  static int SetEndLength() { return 0; }
  static int BoolLength(bool) { return 1; }
  static int ByteLength(int8_t) { return 1; }
  static int I16Length(int16_t) { return 2; }
  static int I32Length(int32_t) { return 4; }
  static int I64Length(int64_t) { return 8; }
  static int DoubleLength(double) { return 8; }
  static int StringLength(std::string_view v) { return 4 + int(v.size()); }
  static int BinaryLength(std::span<const uint8_t> v) { return 4 + int(v.size()); }
  static int StringLengthNocopy(std::string_view v) { return 4 + int(v.size()); }
  static int BinaryLengthNocopy(std::span<const uint8_t> v) { return 4 + int(v.size()); }

  // ---- reads ----
  static MessageHeader ReadMessageBegin(RBuf buf);
  static int ReadMessageEnd(RBuf) { return 0; }
  static ReadResult<std::string> ReadStructBegin(RBuf) { return {}; }
  static int ReadStructEnd(RBuf) { return 0; }
  static FieldHeader ReadFieldBegin(RBuf buf) {
    FieldHeader h;
    if (buf.empty()) {
      h.err = detail::shortRead("ReadByte", 1);
      return h;
    }
    TType t = TType(buf[0]);
    if (t == STOP) {
      h.n = 1;
      return h;
    }
    if (buf.size() < 3) {
      h.n = 1;
      h.err = detail::shortRead("ReadI16", 2);
      return h;
    }
    h.type = t;
    h.id = int16_t(detail::get16(buf.data() + 1));
    h.n = 3;
    return h;
  }
  static int ReadFieldEnd(RBuf) { return 0; }
  static MapHeader ReadMapBegin(RBuf buf);
  static int ReadMapEnd(RBuf) { return 0; }
  static ListHeader ReadListBegin(RBuf buf);
  static int ReadListEnd(RBuf) { return 0; }
  static ListHeader ReadSetBegin(RBuf buf) { return ReadListBegin(buf); }
  static int ReadSetEnd(RBuf) { return 0; }
  static ReadResult<bool> ReadBool(RBuf buf) {
    if (buf.empty()) return {false, 0, detail::shortRead("ReadByte", 1)};
    return {buf[0] == 1, 1, {}};
  }
  static ReadResult<int8_t> ReadByte(RBuf buf) {
    if (buf.empty()) return {0, 0, detail::shortRead("ReadByte", 1)};
    return {int8_t(buf[0]), 1, {}};
  }
  static ReadResult<int16_t> ReadI16(RBuf buf) {
    if (buf.size() < 2) return {0, 0, detail::shortRead("ReadI16", 2)};
    return {int16_t(detail::get16(buf.data())), 2, {}};
  }
  static ReadResult<int32_t> ReadI32(RBuf buf) {
    if (buf.size() < 4) return {0, 0, detail::shortRead("ReadI32", 4)};
    return {int32_t(detail::get32(buf.data())), 4, {}};
  }
  static ReadResult<int64_t> ReadI64(RBuf buf) {
    if (buf.size() < 8) return {0, 0, detail::shortRead("ReadI64", 8)};
    return {int64_t(detail::get64(buf.data())), 8, {}};
  }
  static ReadResult<double> ReadDouble(RBuf buf);
  // Reads a string into `out` (a copy; nothing refers to the span afterwards).
  static int ReadStringInto(RBuf buf, std::string& out, convoy::Error& err) {
    if (buf.size() < 4) {
      err = detail::shortRead("ReadI32", 4);
      return 0;
    }
    int32_t size = int32_t(detail::get32(buf.data()));
    if (size < 0 || size_t(size) > buf.size() - 4) {
      err = detail::stringTooLong();
      return 4;
    }
    out.assign(reinterpret_cast<const char*>(buf.data() + 4), size_t(size));
    return 4 + size;
  }
  static ReadResult<std::string> ReadString(RBuf buf) {
    ReadResult<std::string> r;
    r.n = ReadStringInto(buf, r.value, r.err);
    if (r.err) r.value.clear();
    return r;
  }
  static ReadResult<std::string> ReadBinary(RBuf buf);
  // Reads a byte string into `out` (a copy), failing as ReadBinary does.
  static int ReadBinaryInto(RBuf buf, std::string& out, convoy::Error& err) {
    if (buf.size() < 4) {
      err = detail::shortRead("ReadI32", 4);
      return 0;
    }
    int32_t size = int32_t(detail::get32(buf.data()));
    if (size < 0 || size_t(size) > buf.size() - 4) {
      err = detail::binaryTooLong();
      return 4;
    }
    out.assign(reinterpret_cast<const char*>(buf.data() + 4), size_t(size));
    return 4 + size;
  }

  // Passes over one value of type `type` at the start of the span, nested
  // at most `depth` levels (the value itself counts as the first).
  static ReadResult<int> Skip(RBuf buf, TType type, int depth = kDefaultSkipDepth);
};

inline constexpr BinaryProtocol Binary{};

// "depth limit exceeded", "unknown data type %d": the Thrift library's
// protocol exceptions that Skip reports.
convoy::Error DepthLimitExceeded();
convoy::Error UnknownDataType(int type);

}  // namespace brisk::bthrift
