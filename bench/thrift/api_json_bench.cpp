// The API's JSON form: reading and writing an ObjectEndpoint with a 1 000-entry
// PrefixList through the generated streaming reader and writer, next to a
// DOM parse and dump of the same text with nlohmann's library.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "convoy/server/server.h"

namespace {

std::string sampleText() {
  server::ObjectEndpoint ep;
  ep.SetRegion(std::string("cn-north-1"));
  ep.SetEndpoint(std::string("https://objects.example.internal"));
  ep.SetAK(std::string("AKIDEXAMPLE"));
  ep.SetSK(std::string("secret/key+value"));
  ep.SetBucketName("source-bucket");
  ep.SetVendor(server::StorageVendor::StorageVendorS3);
  ep.SetPrefix(std::string("data/2024/"));
  std::vector<std::string> prefixes;
  for (int i = 0; i < 1000; ++i) prefixes.push_back("logs/region-" + std::to_string(i % 17) + "/day-" + std::to_string(i) + "/");
  ep.SetPrefixList(std::move(prefixes));
  return ep.MarshalJSON();
}

void BM_OursRead(benchmark::State& s) {
  const std::string text = sampleText();
  for (auto _ : s) {
    server::ObjectEndpoint ep;
    if (ep.UnmarshalJSON(text)) s.SkipWithError("read failed");
    benchmark::DoNotOptimize(ep);
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_OursRead);

void BM_OursWrite(benchmark::State& s) {
  server::ObjectEndpoint ep;
  (void)ep.UnmarshalJSON(sampleText());
  size_t n = 0;
  for (auto _ : s) {
    std::string out = ep.MarshalJSON();
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(n));
}
BENCHMARK(BM_OursWrite);

void BM_DomParse(benchmark::State& s) {
  const std::string text = sampleText();
  for (auto _ : s) {
    auto j = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_DomParse);

void BM_DomDump(benchmark::State& s) {
  const auto j = nlohmann::ordered_json::parse(sampleText());
  size_t n = 0;
  for (auto _ : s) {
    std::string out = j.dump();
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(n));
}
BENCHMARK(BM_DomDump);

}  // namespace

BENCHMARK_MAIN();
