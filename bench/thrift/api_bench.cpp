// Encoding and decoding a task-creation request with a 1 000-entry source
// prefix list and 24 bandwidth windows: our fast codec (BLength +
// FastWriteNocopy, FastRead), our plain codec over the in-memory protocol,
// and Apache Thrift's generated code over its binary protocol on the same
// bytes, in the same run.
#include <benchmark/benchmark.h>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "tests/thrift_interop/api_samples.h"

#ifdef CONVOY_WITH_THRIFT_PEER
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "peer_server/server_types.h"
#endif

namespace {

namespace bt = ::brisk::bthrift;

const server::CreateObjectMigrateTaskReq& request() {
  static auto r = convoy::tests::CreateRequestWith(1000, 24);
  return *r;
}

std::vector<uint8_t> encoded() {
  std::vector<uint8_t> b(size_t(request().BLength()));
  request().FastWriteNocopy(b);
  return b;
}

void BM_Ours_CreateReq_FastEncode(benchmark::State& state) {
  const auto& m = request();
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    buf.resize(size_t(m.BLength()));
    benchmark::DoNotOptimize(m.FastWriteNocopy(buf));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Ours_CreateReq_FastEncode)->Unit(benchmark::kMicrosecond);

void BM_Ours_CreateReq_FastDecode(benchmark::State& state) {
  auto bytes = encoded();
  for (auto _ : state) {
    server::CreateObjectMigrateTaskReq m;
    auto s = m.FastRead(bytes);
    if (s.err) state.SkipWithError(s.err.Text().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Ours_CreateReq_FastDecode)->Unit(benchmark::kMicrosecond);

void BM_Ours_CreateReq_PlainEncode(benchmark::State& state) {
  size_t n = 0;
  for (auto _ : state) {
    bt::MemoryProtocol p;
    if (auto e = request().Write(p)) state.SkipWithError(e.Text().c_str());
    n = p.Bytes().size();
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Ours_CreateReq_PlainEncode)->Unit(benchmark::kMicrosecond);

void BM_Ours_CreateReq_PlainDecode(benchmark::State& state) {
  auto bytes = encoded();
  for (auto _ : state) {
    server::CreateObjectMigrateTaskReq m;
    bt::MemoryProtocol p(bytes);
    if (auto e = m.Read(p)) state.SkipWithError(e.Text().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Ours_CreateReq_PlainDecode)->Unit(benchmark::kMicrosecond);

#ifdef CONVOY_WITH_THRIFT_PEER
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

thriftpeer_server::CreateObjectMigrateTaskReq peerRequest() {
  auto bytes = encoded();
  auto buf = std::make_shared<TMemoryBuffer>(bytes.data(), uint32_t(bytes.size()), TMemoryBuffer::COPY);
  TBinaryProtocol proto(buf);
  thriftpeer_server::CreateObjectMigrateTaskReq x;
  x.read(&proto);
  return x;
}

void BM_Apache_CreateReq_Encode(benchmark::State& state) {
  auto x = peerRequest();
  auto buf = std::make_shared<TMemoryBuffer>(1 << 16);
  TBinaryProtocol proto(buf);
  size_t n = 0;
  for (auto _ : state) {
    buf->resetBuffer();
    x.write(&proto);
    n = buf->available_read();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Apache_CreateReq_Encode)->Unit(benchmark::kMicrosecond);

void BM_Apache_CreateReq_Decode(benchmark::State& state) {
  auto bytes = encoded();
  auto buf = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol proto(buf);
  for (auto _ : state) {
    buf->resetBuffer(bytes.data(), uint32_t(bytes.size()));
    thriftpeer_server::CreateObjectMigrateTaskReq x;
    x.read(&proto);
    buf->readEnd();  // also resets the transport's consumed-size budget
    benchmark::DoNotOptimize(x);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Apache_CreateReq_Decode)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
BENCHMARK_MAIN();
