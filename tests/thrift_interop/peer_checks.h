// Checks of generated records against the peer's code from the same IDL:
// our two encodings read back equal through our two readers, the peer reads
// both into equal values and writes exactly our plain writer's bytes, we
// read the peer's bytes, and unknown fields of every type are skipped alike.
#pragma once

#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <memory>
#include <vector>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/protocol/bthrift/struct_codec.h"

namespace convoy::tests::peercheck {

namespace bt = ::brisk::bthrift;
using Bytes = std::vector<uint8_t>;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

template <typename M>
Bytes fastBytes(const M& m) {
  Bytes b(size_t(m.BLength()));
  EXPECT_EQ(size_t(m.FastWriteNocopy(b)), b.size()) << "BLength differs from the bytes written";
  return b;
}

template <typename M>
Bytes plainBytes(const M& m) {
  bt::MemoryProtocol p;
  EXPECT_FALSE(m.Write(p));
  return p.Bytes();
}

template <typename Peer>
Peer peerRead(const Bytes& b) {
  Bytes copy = b;
  auto buf = std::make_shared<TMemoryBuffer>(copy.data(), uint32_t(copy.size()));
  TBinaryProtocol proto(buf);
  Peer x;
  x.read(&proto);
  EXPECT_EQ(buf->available_read(), 0u);
  return x;
}

template <typename Peer>
Bytes peerWrite(const Peer& x) {
  auto buf = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol proto(buf);
  x.write(&proto);
  std::string s = buf->getBufferAsString();
  return Bytes(s.begin(), s.end());
}

template <typename M>
void expectBothReadersGive(const Bytes& in, const M& want, const char* what) {
  M f;
  auto s = f.FastRead(in);
  ASSERT_FALSE(s.err) << what << ": " << s.err.Text();
  EXPECT_EQ(size_t(s.n), in.size()) << what;
  EXPECT_TRUE(f.DeepEqual(&want)) << what << "\n got " << f.String() << "\nwant " << want.String();
  M p;
  bt::MemoryProtocol proto(in);
  convoy::Error e = p.Read(proto);
  ASSERT_FALSE(e) << what << ": " << e.Text();
  EXPECT_TRUE(p.DeepEqual(&want)) << what;
}

// One unknown field of every wire type, with ids no framework record uses.
inline Bytes unknownFields() {
  const char* hexes =
      "0200C8 01"                       // bool
      "0300C9 7F"                       // byte
      "0600CA 1234"                     // i16
      "0800CB 00000005"                 // i32
      "0A00CC 0000000000000006"         // i64
      "0400CD 3FF0000000000000"         // double
      "0B00CE 00000002 6869"            // string
      "0C00CF 080001 00000001 00"       // struct
      "0D00D0 0B08 00000001 00000001 6B 00000002"  // map
      "0E00D1 08 00000002 00000001 00000002"       // set
      "0F00D2 0F 00000001 0B 00000001 00000001 7A";  // list of lists
  Bytes out;
  int hi = -1;
  for (const char* p = hexes; *p; ++p) {
    char c = *p;
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) hi = v;
    else {
      out.push_back(uint8_t(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

template <typename M, typename Peer>
void checkInterop(const M& m) {
  Bytes fast = fastBytes(m);
  Bytes plain = plainBytes(m);
  ASSERT_EQ(fast.size(), plain.size());
  // The descriptor-driven fast codec agrees with the compiled field lists.
  const auto& d = M::Descriptor();
  ASSERT_EQ(bt::StructLength(d, &m), m.BLength());
  Bytes erased(fast.size());
  ASSERT_EQ(size_t(bt::StructFastWrite(d, &m, erased.data(), nullptr)), erased.size());
  EXPECT_EQ(erased, fast);
  expectBothReadersGive(fast, m, "fast encoding");
  expectBothReadersGive(plain, m, "plain encoding");

  Peer fromFast = peerRead<Peer>(fast);
  Peer fromPlain = peerRead<Peer>(plain);
  EXPECT_TRUE(fromFast == fromPlain);
  Bytes theirs = peerWrite(fromPlain);
  EXPECT_EQ(theirs, plain) << "the peer's writer and our plain writer differ";
  expectBothReadersGive(theirs, m, "peer encoding");

  // Unknown fields of every type before the stop byte: skipped by everyone.
  Bytes extended(fast.begin(), fast.end() - 1);
  Bytes unknown = unknownFields();
  extended.insert(extended.end(), unknown.begin(), unknown.end());
  extended.push_back(0);
  expectBothReadersGive(extended, m, "with unknown fields");
  EXPECT_TRUE(peerRead<Peer>(extended) == fromPlain);
}

}  // namespace convoy::tests::peercheck
