// Shared by the codec tests: call information for either side, encoding a
// message into bytes and decoding bytes through a chained-buffer reader.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "lib/rpc/pkg/remote/bytebuf.h"
#include "lib/rpc/pkg/remote/message.h"
#include "lib/rpc/pkg/remote/trans_handler.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"
#include "lib/tidewheel/link_buffer.h"

namespace brisk::codec::testutil {

using Bytes = std::vector<uint8_t>;

inline std::shared_ptr<rpcinfo::RPCInfo> clientInfo(const std::string& method, int32_t seq) {
  auto inv = rpcinfo::NewInvocation("MonitorService", method);
  inv->SetSeqID(seq);
  return rpcinfo::NewRPCInfo(rpcinfo::NewEndpointInfo("caller", "", std::nullopt, std::nullopt),
                             rpcinfo::NewEndpointInfo("MonitorService", method, std::nullopt, std::nullopt), inv,
                             rpcinfo::NewRPCConfig(), rpcinfo::NewRPCStats());
}

inline std::shared_ptr<rpcinfo::RPCInfo> serverInfo() {
  return rpcinfo::NewRPCInfo(rpcinfo::NewEndpointInfo("", "", std::nullopt, std::nullopt),
                             rpcinfo::NewEndpointInfo("MonitorService", "", std::nullopt, std::nullopt),
                             rpcinfo::NewServerInvocation(), rpcinfo::NewRPCConfig(), rpcinfo::NewRPCStats());
}

// Encodes into a default buffer; the bytes, or the codec's error.
inline convoy::Result<Bytes> encode(remote::Codec& codec, remote::Message& msg,
                                    const convoy::Context& ctx = convoy::Background()) {
  remote::ByteBuffer* out = remote::NewWriterBuffer(0);
  convoy::Error err = codec.Encode(ctx, msg, *out);
  auto bytes = out->Bytes();
  out->Release({});
  if (err) return convoy::Unexpected(err);
  return bytes;
}

// Decodes from a chained buffer holding exactly the bytes; `left` gets the
// bytes not consumed.
inline convoy::Error decode(remote::Codec& codec, remote::Message& msg, const Bytes& bytes, int* left = nullptr,
                            const convoy::Context& ctx = convoy::Background()) {
  tidewheel::LinkBuffer lb;
  lb.WriteBinary(bytes);
  lb.Flush();
  remote::ByteBuffer* in = remote::NewReaderByteBuffer(&lb);
  convoy::Error err = codec.Decode(ctx, msg, *in);
  if (left) *left = in->ReadableLen();
  in->Release({});
  return err;
}

inline Bytes hex(std::string_view s) {
  Bytes b;
  auto nib = [](char c) { return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    b.push_back(uint8_t(nib(s[i]) << 4 | nib(s[i + 1])));
    i += 2;
  }
  return b;
}

inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace brisk::codec::testutil
