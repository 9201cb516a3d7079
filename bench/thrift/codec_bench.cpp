// Encode plus decode of whole RPC messages through the default codec into a
// chained buffer (a small call, and the sub-task reply of 10000 objects;
// framed and bare), next to Apache Thrift's generated code over its binary
// protocol on a memory buffer, framed through its framed transport.
#include <benchmark/benchmark.h>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/remote/codec/codec_test_util.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/tidewheel/link_buffer.h"
#include "tests/thrift_interop/monitor_samples.h"

#ifdef CONVOY_WITH_THRIFT_PEER
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "peer/MonitorService.h"
#endif

namespace {

namespace remote = ::brisk::remote;
namespace codec = ::brisk::codec;
using brisk::serviceinfo::PayloadCodec;
using brisk::serviceinfo::Protocol;
using monitor::MonitorServiceGetTransferContentArgs;
using monitor::MonitorServiceGetTransferContentResult;

struct Fixture {
  Fixture() {
    remote::PutPayloadCode(PayloadCodec::Thrift, codec::thrift::NewThriftCodec());
    call = std::make_shared<MonitorServiceGetTransferContentArgs>();
    call->Req = std::make_shared<monitor::GetTransferContentReq>();
    call->Req->WorkerID = "worker-0001";
    call->Req->SubTaskID = 123456;
    reply = std::make_shared<MonitorServiceGetTransferContentResult>();
    reply->Success = convoy::tests::ReplyWithObjects(10000);
  }
  std::shared_ptr<const brisk::serviceinfo::ServiceInfo> svc = convoy::tests::MonitorServiceForTests();
  std::shared_ptr<codec::DefaultCodec> codec = codec::NewDefaultCodec();
  std::shared_ptr<MonitorServiceGetTransferContentArgs> call;
  std::shared_ptr<MonitorServiceGetTransferContentResult> reply;
};

Fixture& fx() {
  static Fixture* f = new Fixture();
  return *f;
}

// One message out through the default codec and back in, over one chained buffer.
template <typename T>
void oursRoundTrip(benchmark::State& state, std::shared_ptr<T> value, bool isCall, Protocol tp) {
  auto& f = fx();
  auto ri = codec::testutil::clientInfo("GetTransferContent", 7);
  // A server makes its call information once per connection.
  auto serverRi = codec::testutil::serverInfo();
  int64_t bytes = 0;
  for (auto _ : state) {
    tidewheel::LinkBuffer lb;
    auto out = remote::NewMessage(remote::Data::Of(value), f.svc, ri,
                                  isCall ? remote::MessageType::Call : remote::MessageType::Reply,
                                  isCall ? remote::RPCRole::Client : remote::RPCRole::Server);
    out->SetPayloadCodec(nullptr);
    out->SetProtocolInfo(remote::NewProtocolInfo(tp, PayloadCodec::Thrift));
    remote::ByteBuffer* w = remote::NewWriterByteBuffer(&lb);
    if (auto e = f.codec->Encode(convoy::Background(), *out, *w)) state.SkipWithError(e.Text().c_str());
    w->Flush();
    w->Release({});
    out->Recycle();
    bytes = lb.Len();

    remote::MessagePtr in;
    if (isCall) {
      in = remote::NewMessageWithNewer(f.svc, serverRi, remote::MessageType::Call,
                                       remote::RPCRole::Server);
    } else {
      in = remote::NewMessage(remote::Data::Of(std::make_shared<T>()), f.svc, ri, remote::MessageType::Reply,
                              remote::RPCRole::Client);
    }
    in->SetPayloadCodec(nullptr);
    remote::ByteBuffer* r = remote::NewReaderByteBuffer(&lb);
    if (auto e = f.codec->Decode(convoy::Background(), *in, *r)) state.SkipWithError(e.Text().c_str());
    r->Release({});
    benchmark::DoNotOptimize(in->GetData().raw());
    in->Recycle();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_Ours_SmallCall_Framed(benchmark::State& s) { oursRoundTrip(s, fx().call, true, Protocol::Framed); }
void BM_Ours_SmallCall_PurePayload(benchmark::State& s) { oursRoundTrip(s, fx().call, true, Protocol::PurePayload); }
void BM_Ours_Reply10k_Framed(benchmark::State& s) { oursRoundTrip(s, fx().reply, false, Protocol::Framed); }
void BM_Ours_Reply10k_PurePayload(benchmark::State& s) { oursRoundTrip(s, fx().reply, false, Protocol::PurePayload); }
BENCHMARK(BM_Ours_SmallCall_Framed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_SmallCall_PurePayload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Reply10k_Framed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Reply10k_PurePayload)->Unit(benchmark::kMicrosecond);

#ifdef CONVOY_WITH_THRIFT_PEER
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransport;

template <typename Peer, typename M>
Peer asPeer(const M& m) {
  brisk::bthrift::MemoryProtocol p;
  (void)m.Write(p);
  std::vector<uint8_t> b = p.Bytes();
  auto mem = std::make_shared<TMemoryBuffer>(b.data(), uint32_t(b.size()));
  TBinaryProtocol proto(mem);
  Peer x;
  x.read(&proto);
  return x;
}

template <typename Peer>
void peerRoundTrip(benchmark::State& state, const Peer& value, bool isCall, bool framed) {
  int64_t bytes = 0;
  for (auto _ : state) {
    auto mem = std::make_shared<TMemoryBuffer>();
    std::shared_ptr<TTransport> trans = mem;
    if (framed) trans = std::make_shared<TFramedTransport>(mem);
    TBinaryProtocol proto(trans);
    proto.writeMessageBegin("GetTransferContent",
                            isCall ? apache::thrift::protocol::T_CALL : apache::thrift::protocol::T_REPLY, 7);
    value.write(&proto);
    proto.writeMessageEnd();
    trans->flush();
    bytes = mem->available_read();
    std::string name;
    apache::thrift::protocol::TMessageType type;
    int32_t seq;
    proto.readMessageBegin(name, type, seq);
    Peer in;
    in.read(&proto);
    proto.readMessageEnd();
    trans->readEnd();
    benchmark::DoNotOptimize(in);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

const thriftpeer::MonitorService_GetTransferContent_args& peerCall() {
  static auto v = asPeer<thriftpeer::MonitorService_GetTransferContent_args>(*fx().call);
  return v;
}
const thriftpeer::MonitorService_GetTransferContent_result& peerReply() {
  static auto v = asPeer<thriftpeer::MonitorService_GetTransferContent_result>(*fx().reply);
  return v;
}

void BM_Apache_SmallCall_Framed(benchmark::State& s) { peerRoundTrip(s, peerCall(), true, true); }
void BM_Apache_SmallCall_PurePayload(benchmark::State& s) { peerRoundTrip(s, peerCall(), true, false); }
void BM_Apache_Reply10k_Framed(benchmark::State& s) { peerRoundTrip(s, peerReply(), false, true); }
void BM_Apache_Reply10k_PurePayload(benchmark::State& s) { peerRoundTrip(s, peerReply(), false, false); }
BENCHMARK(BM_Apache_SmallCall_Framed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apache_SmallCall_PurePayload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apache_Reply10k_Framed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apache_Reply10k_PurePayload)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
