// Encoding and decoding the framework's job context with a 16-entry Extra,
// a job listing of 10000 identifiers and job records with 1 KiB and 1 MiB
// bodies: our fast codec (BLength + FastWriteNocopy, FastRead), our plain
// codec over the in-memory protocol, and Apache Thrift's generated code over
// its binary protocol on the same bytes; the job record's JSON form next to
// a DOM parse and dump of the same text with nlohmann's library; and a
// job-control page of 1000 job records with 1 KiB bodies, likewise.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "tests/thrift_interop/framework_samples.h"

#ifdef CONVOY_WITH_THRIFT_PEER
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "peer_fw/framework_types.h"
#include "peer_fw/manager_types.h"
#endif

namespace {

namespace bt = ::brisk::bthrift;

const framework::JobContext& context() {
  static auto c = convoy::tests::JobContextWithExtra(16);
  return *c;
}
const framework::MGRListJobsResp& listing() {
  static auto l = convoy::tests::ListJobsRespWithIds(10000);
  return *l;
}

const manager::JobRecord& record1K() {
  static auto r = convoy::tests::JobRecordWithBodies(1024);
  return *r;
}
const manager::JobRecord& record1M() {
  static auto r = convoy::tests::JobRecordWithBodies(size_t(1) << 20);
  return *r;
}

const manager::DescribeJobsResp& page() {
  static auto p = convoy::tests::DescribeJobsRespWithRecords(1000, 1024);
  return *p;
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

void BM_Ours_JobContext_FastEncode(benchmark::State& s) { fastEncode(s, context()); }
void BM_Ours_JobContext_FastDecode(benchmark::State& s) { fastDecode(s, context()); }
void BM_Ours_JobContext_PlainDecode(benchmark::State& s) { plainDecode(s, context()); }
void BM_Ours_ListJobs_FastEncode(benchmark::State& s) { fastEncode(s, listing()); }
void BM_Ours_ListJobs_FastDecode(benchmark::State& s) { fastDecode(s, listing()); }
void BM_Ours_ListJobs_PlainDecode(benchmark::State& s) { plainDecode(s, listing()); }
BENCHMARK(BM_Ours_JobContext_FastEncode);
BENCHMARK(BM_Ours_JobContext_FastDecode);
BENCHMARK(BM_Ours_JobContext_PlainDecode);
BENCHMARK(BM_Ours_ListJobs_FastEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_ListJobs_FastDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_ListJobs_PlainDecode)->Unit(benchmark::kMicrosecond);
void BM_Ours_Record1K_FastEncode(benchmark::State& s) { fastEncode(s, record1K()); }
void BM_Ours_Record1K_FastDecode(benchmark::State& s) { fastDecode(s, record1K()); }
void BM_Ours_Record1M_FastEncode(benchmark::State& s) { fastEncode(s, record1M()); }
void BM_Ours_Record1M_FastDecode(benchmark::State& s) { fastDecode(s, record1M()); }
BENCHMARK(BM_Ours_Record1K_FastEncode);
BENCHMARK(BM_Ours_Record1K_FastDecode);
BENCHMARK(BM_Ours_Record1M_FastEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Record1M_FastDecode)->Unit(benchmark::kMicrosecond);

// JSON: our streaming writer and reader against a DOM dump and parse.
template <typename M>
void jsonWrite(benchmark::State& state, const M& m) {
  size_t n = 0;
  for (auto _ : state) {
    std::string out = m.MarshalJSON();
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
template <typename M>
void jsonRead(benchmark::State& state, const M& src) {
  const std::string text = src.MarshalJSON();
  for (auto _ : state) {
    M m;
    if (auto e = m.UnmarshalJSON(text)) state.SkipWithError(e.Text().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
template <typename M>
void domDump(benchmark::State& state, const M& src) {
  const auto j = nlohmann::ordered_json::parse(src.MarshalJSON());
  size_t n = 0;
  for (auto _ : state) {
    std::string out = j.dump();
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
template <typename M>
void domParse(benchmark::State& state, const M& src) {
  const std::string text = src.MarshalJSON();
  for (auto _ : state) {
    auto j = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
void BM_Ours_Record1K_JSONWrite(benchmark::State& s) { jsonWrite(s, record1K()); }
void BM_Ours_Record1K_JSONRead(benchmark::State& s) { jsonRead(s, record1K()); }
void BM_Dom_Record1K_Dump(benchmark::State& s) { domDump(s, record1K()); }
void BM_Dom_Record1K_Parse(benchmark::State& s) { domParse(s, record1K()); }
void BM_Ours_Record1M_JSONWrite(benchmark::State& s) { jsonWrite(s, record1M()); }
void BM_Ours_Record1M_JSONRead(benchmark::State& s) { jsonRead(s, record1M()); }
void BM_Dom_Record1M_Dump(benchmark::State& s) { domDump(s, record1M()); }
void BM_Dom_Record1M_Parse(benchmark::State& s) { domParse(s, record1M()); }
BENCHMARK(BM_Ours_Record1K_JSONWrite);
BENCHMARK(BM_Ours_Record1K_JSONRead);
BENCHMARK(BM_Dom_Record1K_Dump);
BENCHMARK(BM_Dom_Record1K_Parse);
BENCHMARK(BM_Ours_Record1M_JSONWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Record1M_JSONRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dom_Record1M_Dump)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dom_Record1M_Parse)->Unit(benchmark::kMicrosecond);
void BM_Ours_Page_FastEncode(benchmark::State& s) { fastEncode(s, page()); }
void BM_Ours_Page_FastDecode(benchmark::State& s) { fastDecode(s, page()); }
void BM_Ours_Page_PlainDecode(benchmark::State& s) { plainDecode(s, page()); }
void BM_Ours_Page_JSONWrite(benchmark::State& s) { jsonWrite(s, page()); }
void BM_Ours_Page_JSONRead(benchmark::State& s) { jsonRead(s, page()); }
void BM_Dom_Page_Dump(benchmark::State& s) { domDump(s, page()); }
void BM_Dom_Page_Parse(benchmark::State& s) { domParse(s, page()); }
BENCHMARK(BM_Ours_Page_FastEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Page_FastDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Page_PlainDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Page_JSONWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Page_JSONRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dom_Page_Dump)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dom_Page_Parse)->Unit(benchmark::kMicrosecond);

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

void BM_Apache_JobContext_Encode(benchmark::State& s) { peerEncode<thriftpeer_fw::JobContext>(s, context()); }
void BM_Apache_JobContext_Decode(benchmark::State& s) { peerDecode<thriftpeer_fw::JobContext>(s, context()); }
void BM_Apache_ListJobs_Encode(benchmark::State& s) { peerEncode<thriftpeer_fw::MGRListJobsResp>(s, listing()); }
void BM_Apache_ListJobs_Decode(benchmark::State& s) { peerDecode<thriftpeer_fw::MGRListJobsResp>(s, listing()); }
BENCHMARK(BM_Apache_JobContext_Encode);
BENCHMARK(BM_Apache_JobContext_Decode);
BENCHMARK(BM_Apache_ListJobs_Encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apache_ListJobs_Decode)->Unit(benchmark::kMicrosecond);
void BM_Apache_Record1K_Encode(benchmark::State& s) { peerEncode<thriftpeer_mgr::JobRecord>(s, record1K()); }
void BM_Apache_Record1K_Decode(benchmark::State& s) { peerDecode<thriftpeer_mgr::JobRecord>(s, record1K()); }
void BM_Apache_Record1M_Encode(benchmark::State& s) { peerEncode<thriftpeer_mgr::JobRecord>(s, record1M()); }
void BM_Apache_Record1M_Decode(benchmark::State& s) { peerDecode<thriftpeer_mgr::JobRecord>(s, record1M()); }
BENCHMARK(BM_Apache_Record1K_Encode);
BENCHMARK(BM_Apache_Record1K_Decode);
BENCHMARK(BM_Apache_Record1M_Encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apache_Record1M_Decode)->Unit(benchmark::kMicrosecond);
void BM_Apache_Page_Encode(benchmark::State& s) { peerEncode<thriftpeer_mgr::DescribeJobsResp>(s, page()); }
void BM_Apache_Page_Decode(benchmark::State& s) { peerDecode<thriftpeer_mgr::DescribeJobsResp>(s, page()); }
BENCHMARK(BM_Apache_Page_Encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apache_Page_Decode)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
