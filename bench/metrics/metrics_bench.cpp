// The v1 emit path at 1 and 16 threads; encoding a 1000-record batch datagram
// next to msgpack-cxx packing the same records (anchor); a flat message of
// 1000 series.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <msgpack.hpp>

#include "lib/metrics/client.h"
#include "lib/metrics/flat_message.h"

namespace {

// A UDP port that takes datagrams and never reads them (the kernel drops the overflow).
std::string sinkAddr() {
  static std::string addr = [] {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  }();
  return addr;
}

std::shared_ptr<metrics::MetricsClientV2> client() {
  static auto c = [] {
    metrics::RuntimeSettings s;
    s.vars = env::MapLookup({});
    s.socketCandidates = std::vector<std::string>{};
    s.environmentTags = [] { return std::vector<metrics::T>{metrics::Tag("dc", "bench"), metrics::Tag("host", "h")}; };
    metrics::ConfigureRuntime(std::move(s));
    return metrics::NewMetricsClientV2(sinkAddr(), "bench", true);
  }();
  return c;
}

void BM_EmitCounter(benchmark::State& state) {
  auto c = client();
  std::vector<metrics::T> tags{metrics::Tag("op", "put"), metrics::Tag("shard", std::to_string(state.thread_index() % 4))};
  for (auto _ : state) benchmark::DoNotOptimize(c->EmitCounter("req", 1, tags));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitCounter)->Threads(1)->Threads(16)->UseRealTime();

metrics::metricEntities records() {
  metrics::metricEntities ms;
  auto tags = std::make_shared<metrics::cachedTags>(metrics::cachedTags{"op=put|dc=bench|host=h"});
  for (int i = 0; i < 1000; i++) ms.push_back({metrics::kTimer, "svc", "latency", 12.5 + i, 0, tags});
  return ms;
}

void BM_EncodeBatchDatagram(benchmark::State& state) {
  auto ms = records();
  std::string buf;
  buf.reserve(1 << 17);
  for (auto _ : state) {
    buf.clear();
    metrics::msgpackAppendArrayHeader(buf, static_cast<uint16_t>(ms.size()));
    for (const auto& m : ms) m.AppendTo(buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_EncodeBatchDatagram);

// The same records packed by msgpack-cxx (texts made the same way).
void BM_MsgpackCxxBatch(benchmark::State& state) {
  auto ms = records();
  msgpack::sbuffer sbuf(1 << 17);
  std::string value, full;
  for (auto _ : state) {
    sbuf.clear();
    msgpack::packer<msgpack::sbuffer> pk(sbuf);
    pk.pack_array(static_cast<uint32_t>(ms.size()));
    for (const auto& m : ms) {
      pk.pack_array(6);
      pk.pack(std::string_view("emit"));
      pk.pack(metrics::String(m.mt));
      full = m.FullName();
      pk.pack(full);
      value.clear();
      metrics::appendFloat64(value, m.v);
      pk.pack(value);
      pk.pack(std::string_view(m.tagEntry->tb));
      pk.pack(std::string_view());
    }
    benchmark::DoNotOptimize(sbuf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sbuf.size()));
}
BENCHMARK(BM_MsgpackCxxBatch);

void BM_FlatMessage1000Series(benchmark::State& state) {
  namespace flat = metrics::flat;
  std::vector<flat::Tags> tags;
  for (int i = 0; i < 1000; i++) tags.push_back(flat::Tags{{"op", "put"}, {"series", std::to_string(i)}});
  std::vector<double> one{1.5};
  flat::Buffer out;
  out.reserve(1 << 17);
  for (auto _ : state) {
    auto m = flat::NewFlatMessage({flat::WithProperties({"dc", "bench", "host", "h"})});
    m->AppendMetric("latency", 3, {}, {});
    for (auto& t : tags) {
      flat::Tags copy = t;
      m->AppendRawMeasurement(copy, true, {}, one);
    }
    out.clear();
    (void)m->Encode(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_FlatMessage1000Series);

}  // namespace
