// Encoding and decoding a sub-task reply of 10000 ObjectInfo and a transfer
// report of 10000 ObjectReport: our fast codec (BLength + FastWriteNocopy,
// FastRead), our plain codec over the in-memory protocol, and Apache
// Thrift's generated code over its binary protocol on the same bytes.
#include <benchmark/benchmark.h>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "tests/thrift_interop/monitor_samples.h"

#ifdef CONVOY_WITH_THRIFT_PEER
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "peer/MonitorService.h"
#include "peer/monitor_types.h"
#endif

namespace {

namespace bt = ::brisk::bthrift;
constexpr size_t kObjects = 10000;

const monitor::GetTransferContentResp& reply() {
  static auto r = convoy::tests::ReplyWithObjects(kObjects);
  return *r;
}
const monitor::ReportTransferTaskInfoReq& report() {
  static auto r = convoy::tests::ReportWithObjects(kObjects);
  return *r;
}

template <typename M>
std::vector<uint8_t> encoded(const M& m) {
  std::vector<uint8_t> b(size_t(m.BLength()));
  m.FastWriteNocopy(b);
  return b;
}

template <typename M>
void fastEncode(benchmark::State& state, const M& m) {
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    buf.resize(size_t(m.BLength()));
    benchmark::DoNotOptimize(m.FastWriteNocopy(buf));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}

template <typename M>
void fastDecode(benchmark::State& state, const M& src) {
  auto bytes = encoded(src);
  for (auto _ : state) {
    M m;
    auto s = m.FastRead(bytes);
    if (s.err) state.SkipWithError(s.err.Text().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

template <typename M>
void plainDecode(benchmark::State& state, const M& src) {
  auto bytes = encoded(src);
  for (auto _ : state) {
    M m;
    bt::MemoryProtocol p(bytes);
    if (auto e = m.Read(p)) state.SkipWithError(e.Text().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_Ours_Reply_FastEncode(benchmark::State& s) { fastEncode(s, reply()); }
void BM_Ours_Reply_FastDecode(benchmark::State& s) { fastDecode(s, reply()); }
void BM_Ours_Reply_PlainDecode(benchmark::State& s) { plainDecode(s, reply()); }
void BM_Ours_Report_FastEncode(benchmark::State& s) { fastEncode(s, report()); }
void BM_Ours_Report_FastDecode(benchmark::State& s) { fastDecode(s, report()); }
void BM_Ours_Report_PlainDecode(benchmark::State& s) { plainDecode(s, report()); }
BENCHMARK(BM_Ours_Reply_FastEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Reply_FastDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Reply_PlainDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Report_FastEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Report_FastDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Report_PlainDecode)->Unit(benchmark::kMicrosecond);

#ifdef CONVOY_WITH_THRIFT_PEER
using apache::thrift::protocol::TBinaryProtocolT;
using apache::thrift::transport::TMemoryBuffer;

template <typename Peer, typename M>
Peer toPeer(const M& m) {
  auto bytes = encoded(m);
  auto buf = std::make_shared<TMemoryBuffer>(bytes.data(), uint32_t(bytes.size()), TMemoryBuffer::COPY);
  TBinaryProtocolT<TMemoryBuffer> proto(buf);
  Peer p;
  p.read(&proto);
  return p;
}

template <typename Peer, typename M>
void peerEncode(benchmark::State& state, const M& m) {
  Peer p = toPeer<Peer>(m);
  auto buf = std::make_shared<TMemoryBuffer>(uint32_t(m.BLength()));
  TBinaryProtocolT<TMemoryBuffer> proto(buf);
  for (auto _ : state) {
    buf->resetBuffer();
    benchmark::DoNotOptimize(p.write(&proto));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.BLength()));
}

template <typename Peer, typename M>
void peerDecode(benchmark::State& state, const M& m) {
  auto bytes = encoded(m);
  for (auto _ : state) {
    auto buf = std::make_shared<TMemoryBuffer>(bytes.data(), uint32_t(bytes.size()));
    TBinaryProtocolT<TMemoryBuffer> proto(buf);
    Peer p;
    p.read(&proto);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_Apache_Reply_Encode(benchmark::State& s) { peerEncode<thriftpeer::GetTransferContentResp>(s, reply()); }
void BM_Apache_Reply_Decode(benchmark::State& s) { peerDecode<thriftpeer::GetTransferContentResp>(s, reply()); }
void BM_Apache_Report_Encode(benchmark::State& s) { peerEncode<thriftpeer::ReportTransferTaskInfoReq>(s, report()); }
void BM_Apache_Report_Decode(benchmark::State& s) { peerDecode<thriftpeer::ReportTransferTaskInfoReq>(s, report()); }
BENCHMARK(BM_Apache_Reply_Encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apache_Reply_Decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apache_Report_Encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apache_Report_Decode)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
