// Encode and decode times of the stored forms the task engine handles per
// pack and per task: a listing pack of 10000 entries as YAML, an endpoint as
// JSON, a listing state quoted for the store, and a rename.
#include <benchmark/benchmark.h>

#include "server/model/endpoint.h"
#include "server/model/object_task.h"
#include "server/model/pack.h"
#include "server/model/quote.h"
#include "server/model/rename_filter.h"

namespace model = convoy::server::model;

namespace {

model::MigrateObjsPack makePack(int n) {
  model::MigrateObjsPack p;
  p.SrcBucket = "source-bucket";
  p.PackIndex = 12;
  p.ObjsCount = n;
  for (int i = 0; i < n; ++i) {
    model::ObjectEntry e;
    e.Key = "datasets/2024/05/01/part-" + std::to_string(i) + ".parquet";
    e.Size = 1048576 + i;
    e.Md5 = "9e107d9d372bb6826bd81d3542a419d6";
    e.Mtime = "2024-05-01T10:00:00+08:00";
    e.State = model::ObjectState::Success;
    e.CompletedTime = "2024-05-02T03:04:05Z";
    e.CRC64 = "1234567890123456789";
    p.ObjsSize += e.Size;
    p.ObjsList.push_back(std::move(e));
  }
  return p;
}

void BM_PackEncode(benchmark::State& state) {
  auto pack = makePack(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string y = model::MarshalPack(pack);
    bytes = y.size();
    benchmark::DoNotOptimize(y);
  }
  state.counters["yaml_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PackEncode)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PackDecode(benchmark::State& state) {
  std::string y = model::MarshalPack(makePack(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto p = model::UnmarshalPack(y);
    if (!p) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(y.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PackDecode)->Arg(10000)->Unit(benchmark::kMillisecond);

// The general YAML reader on the same text (what any other layout costs).
void BM_PackDecodeGeneral(benchmark::State& state) {
  std::string y = model::MarshalPack(makePack(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto p = model::internal::UnmarshalPackGeneral(y);
    if (!p) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(y.size()));
}
BENCHMARK(BM_PackDecodeGeneral)->Arg(10000)->Unit(benchmark::kMillisecond);

model::ObjectEndpoint makeEndpoint() {
  model::ObjectEndpoint ep;
  ep.Type = convoy::common::ProtoVersion::S3;
  ep.ScannerInfo = std::make_shared<model::ScannerInfo>();
  ep.ScannerInfo->Type = convoy::common::ScannerType::ArrayScan;
  ep.ScannerInfo->Endpoint.BucketName = "inner";
  ep.Prefix = "datasets/";
  ep.Endpoint = "s3.example.com";
  ep.Region = "r1";
  ep.BucketName = "source-bucket";
  ep.Ak = "AKIDEXAMPLE";
  ep.Sk = "secret";
  ep.PrefixList = {"a/", "b/", "c/"};
  return ep;
}

void BM_EndpointJsonRoundTrip(benchmark::State& state) {
  auto ep = makeEndpoint();
  for (auto _ : state) {
    std::string j = model::MarshalEndpoint(ep);
    model::ObjectEndpoint back;
    auto err = model::UnmarshalEndpoint(j, back);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_EndpointJsonRoundTrip);

void BM_ListStateColumnRoundTrip(benchmark::State& state) {
  auto t = model::NewObjectMigrateTask("bench", model::State::TRANSFERRING);
  t->ListState->ListMarker = "datasets/2024/05/01/\xe4\xb8\xad\xe6\x96\x87-part-99999.parquet";
  t->ListState->ListObjectsCount = 123456789;
  for (auto _ : state) {
    std::string column = t->ListStateSerialize();
    t->ListStateDeserialize(column);
    benchmark::DoNotOptimize(column);
  }
}
BENCHMARK(BM_ListStateColumnRoundTrip);

void BM_Rename(benchmark::State& state) {
  auto f = model::NewRenameFilter(R"(^datasets/(\d{4})/(\d\d)/)", "archive/${1}-${2}/");
  std::string name = "datasets/2024/05/01/part-12345.parquet";
  for (auto _ : state) {
    auto r = (*f)->Rename(name);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Rename);

}  // namespace

BENCHMARK_MAIN();
