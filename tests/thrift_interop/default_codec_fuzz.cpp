// Fuzz target for the default codec's Decode, the first reader of every
// byte a peer sends: bare, framed, PlvHeader and PlvHeader-framed messages,
// mesh headers, calls on the server side and replies on the client side.
// The bounded driver mutates valid messages of every framing and random
// bytes for a given time; run it in an address-sanitizer build.
//
//   default_codec_fuzz --seconds 3 --seed 1
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "lib/rpc/pkg/remote/codec/codec_test_util.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "tests/thrift_interop/monitor_samples.h"

namespace {

namespace remote = ::brisk::remote;
namespace codec = ::brisk::codec;
using brisk::serviceinfo::PayloadCodec;
using brisk::serviceinfo::Protocol;

struct Setup {
  Setup() { remote::PutPayloadCode(PayloadCodec::Thrift, codec::thrift::NewThriftCodec()); }
  std::shared_ptr<const brisk::serviceinfo::ServiceInfo> svc = convoy::tests::MonitorServiceForTests();
  std::shared_ptr<codec::DefaultCodec> codec = codec::NewDefaultCodecWithSizeLimit(1 << 20);
};

Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

void decodeAs(remote::RPCRole role, const uint8_t* data, size_t size) {
  auto& s = setup();
  remote::MessagePtr m;
  if (role == remote::RPCRole::Server) {
    m = remote::NewMessageWithNewer(s.svc, codec::testutil::serverInfo(), remote::MessageType::Call, role);
  } else {
    auto result = std::make_shared<monitor::MonitorServiceGetTransferContentResult>();
    m = remote::NewMessage(remote::Data::Of(result), s.svc, codec::testutil::clientInfo("GetTransferContent", 7),
                           remote::MessageType::Reply, role);
  }
  m->SetPayloadCodec(nullptr);
  int left = -1;
  convoy::Error err = codec::testutil::decode(*s.codec, *m, codec::testutil::Bytes(data, data + size), &left);
  if (left < 0 || size_t(left) > size) std::abort();
  if (!err) {
    // What was decoded encodes again in the framing it came in.
    m->SetMessageType(role == remote::RPCRole::Server ? remote::MessageType::Reply : remote::MessageType::Call);
    (void)codec::testutil::encode(*s.codec, *m);
  }
  m->Recycle();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeAs(remote::RPCRole::Server, data, size);
  decodeAs(remote::RPCRole::Client, data, size);
  return 0;
}

namespace {

std::vector<uint8_t> mutate(std::vector<uint8_t> b, std::mt19937_64& r) {
  int edits = 1 + int(r() % 6);
  for (int i = 0; i < edits; ++i) {
    switch (r() % 5) {
      case 0:
        if (!b.empty()) b[r() % b.size()] = uint8_t(r());
        break;
      case 1:
        if (!b.empty()) b.resize(r() % b.size());
        break;
      case 2: b.insert(b.begin() + long(b.empty() ? 0 : r() % b.size()), uint8_t(r())); break;
      case 3:
        // Large, small and negative lengths, in the frame and PlvHeader fields too.
        if (b.size() >= 4) {
          size_t at = (r() & 1) ? 0 : r() % (b.size() - 3);
          static const uint32_t vals[] = {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 0, 1, 3, 12, 0x00010000u};
          uint32_t v = vals[r() % 8];
          for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
        }
        break;
      default:
        if (b.size() >= 14 && (r() & 1)) {
          b[12] = uint8_t(r());  // header-info size
          b[13] = uint8_t(r());
        } else if (!b.empty()) {
          b[r() % b.size()] = uint8_t(std::array<int, 6>{0, 1, 2, 0x10, 0x11, 0xFF}[r() % 6]);
        }
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  uint64_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::mt19937_64 r(seed);
  auto& s = setup();
  std::vector<std::vector<uint8_t>> corpus;
  for (Protocol tp : {Protocol::PurePayload, Protocol::Framed, Protocol::PlvHeader, Protocol::PlvHeaderFramed}) {
    for (int i = 0; i < 4; ++i) {
      auto args = std::make_shared<monitor::MonitorServiceGetTransferContentArgs>();
      args->Req = convoy::tests::RandomWorkRequest(r);
      auto call = remote::NewMessage(remote::Data::Of(args), s.svc, codec::testutil::clientInfo("GetTransferContent", 7),
                                     remote::MessageType::Call, remote::RPCRole::Client);
      auto result = std::make_shared<monitor::MonitorServiceGetTransferContentResult>();
      result->Success = convoy::tests::RandomReply(r, 3);
      auto reply = remote::NewMessage(remote::Data::Of(result), s.svc, codec::testutil::clientInfo("GetTransferContent", 7),
                                      remote::MessageType::Reply, remote::RPCRole::Server);
      for (auto& m : {call, reply}) {
        m->SetPayloadCodec(nullptr);
        m->SetProtocolInfo(remote::NewProtocolInfo(tp, PayloadCodec::Thrift));
        m->TransInfo().TransStrInfo() = {{"rip", "127.0.0.1:1"}, {"RPC_TRANSIT_gdpr-token", "t"}};
        m->TransInfo().TransIntInfo() = {{3, "svc"}};
        auto b = codec::testutil::encode(*s.codec, *m);
        if (b) corpus.push_back(*b);
        m->Recycle();
      }
    }
  }
  corpus.push_back(codec::testutil::cat(codec::testutil::hex("FFAF 000C 0001 0001 61 0003 626364 0000"), corpus[0]));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int k = 0; k < 64; ++k, ++runs) {
      std::vector<uint8_t> in;
      if (r() % 16 == 0) {
        in.resize(r() % 64);
        for (auto& c : in) c = uint8_t(r());
      } else {
        in = mutate(corpus[r() % corpus.size()], r);
      }
      LLVMFuzzerTestOneInput(in.data(), in.size());
    }
  }
  std::printf("default_codec_fuzz: %llu inputs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
