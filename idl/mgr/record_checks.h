// Helpers of the framework and job-manager record tests: hex byte vectors,
// both writers' bytes, both readers on the same bytes, and round trips
// through both codecs and JSON.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/protocol/bthrift/struct_codec.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"

namespace convoy::tests {

using ByteVec = std::vector<uint8_t>;

// Hexadecimal digits to bytes; blanks and other characters are passed over.
inline ByteVec hex(std::string_view s) {
  ByteVec out;
  int hi = -1;
  for (char c : s) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) hi = v;
    else {
      out.push_back(uint8_t(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// What the fast writer writes (checked against BLength).
template <typename M>
ByteVec fast(const M* m) {
  ByteVec b(size_t(::brisk::bthrift::BLengthOf(m)), 0xEE);
  EXPECT_EQ(size_t(::brisk::bthrift::FastWriteNocopyOf(m, b, nullptr)), b.size());
  return b;
}
template <typename M>
ByteVec fast(const M& m) {
  return fast(&m);
}

// What the plain writer writes through the binary protocol.
template <typename M>
ByteVec plain(const M* m) {
  ::brisk::bthrift::MemoryProtocol p;
  EXPECT_FALSE(::brisk::bthrift::WriteOf(m, p));
  return p.Bytes();
}
template <typename M>
ByteVec plain(const M& m) {
  return plain(&m);
}

// Reads `b` with both readers, which must agree on the outcome, its text and
// its type id; returns the error text ("" on success).
template <typename M>
std::string readBoth(const ByteVec& b, M* fastOut = nullptr, M* plainOut = nullptr) {
  M f, p;
  auto s = f.FastRead(b);
  ::brisk::bthrift::MemoryProtocol proto(b);
  convoy::Error perr = p.Read(proto);
  EXPECT_EQ(s.err.Text(), perr.Text());
  EXPECT_EQ(::brisk::perrors::TypeId(s.err), ::brisk::perrors::TypeId(perr));
  if (!s.err) {
    EXPECT_EQ(size_t(s.n), b.size());
    EXPECT_TRUE(f.DeepEqual(&p));
  }
  if (fastOut) *fastOut = f;
  if (plainOut) *plainOut = p;
  return s.err ? s.err.Text() : "";
}

// The record read back from both writers, and from its JSON, equals it.
template <typename M>
void roundTrips(const M& m) {
  for (const ByteVec& b : {fast(m), plain(m)}) {
    M f, p;
    EXPECT_EQ(readBoth<M>(b, &f, &p), "");
    EXPECT_TRUE(f.DeepEqual(&m)) << f.String() << "\n" << m.String();
  }
  M j;
  ASSERT_FALSE(j.UnmarshalJSON(m.MarshalJSON())) << m.MarshalJSON();
  EXPECT_TRUE(j.DeepEqual(&m)) << m.MarshalJSON();
}

// The JSON object's keys, in order.
inline std::vector<std::string> jsonKeys(const std::string& json) {
  std::vector<std::string> keys;
  const auto doc = ::brisk::bthrift::Json::parse(json);
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  return keys;
}

}  // namespace convoy::tests
