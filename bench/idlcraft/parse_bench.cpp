// Parsing, resolving and encoding a large generated IDL (2000 structs).
#include <benchmark/benchmark.h>

#include <string>

#include "lib/idlcraft/meta/binary_protocol.h"
#include "lib/idlcraft/meta/registry.h"
#include "lib/idlcraft/parser/loader.h"
#include "lib/idlcraft/semantic/resolver.h"

namespace {

std::string generate(int structs) {
  std::string s = "namespace cpp bench.gen\n\n";
  s += "enum Kind { A = 1, B, C, D }\ntypedef i64 Id\ntypedef list<Id> Ids\n";
  s += "const map<string, i32> LIMITS = {'a': 1, 'b': 2}\n\n";
  for (int i = 0; i < structs; ++i) {
    std::string n = std::to_string(i);
    s += "/** Message " + n + " */\n";
    s += "struct Msg" + n + " {\n";
    s += "  1: required Id id,  // the key\n";
    s += "  2: optional string name = \"msg" + n + "\" (go.tag = 'json:\"name\"'),\n";
    s += "  3: list<i32> values,\n";
    s += "  4: map<string, Ids> index,\n";
    s += "  5: Kind kind = Kind.B,\n";
    s += "  6: double ratio = 1.5e-3,\n";
    s += "  7: set<binary> blobs,\n";
    if (i > 0) s += "  8: optional Msg" + std::to_string(i - 1) + " prev,\n";
    s += "}\n\n";
  }
  s += "service Bench {\n";
  for (int i = 0; i < structs; i += 100) {
    std::string n = std::to_string(i);
    s += "  Msg" + n + " get" + n + "(1: Id id) throws (1: Err e),\n";
  }
  s += "}\nexception Err { 1: string msg }\n";
  return s;
}

const std::string& idl() {
  static const std::string text = generate(2000);
  return text;
}

void BM_Parse2000Structs(benchmark::State& state) {
  const std::string& text = idl();
  for (auto _ : state) {
    auto tree = idlcraft::parser::ParseString("gen.thrift", text);
    if (!tree) state.SkipWithError(tree.error().Text().c_str());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Parse2000Structs)->Unit(benchmark::kMillisecond);

void BM_ParseAndResolve2000Structs(benchmark::State& state) {
  const std::string& text = idl();
  for (auto _ : state) {
    auto tree = idlcraft::parser::ParseString("gen.thrift", text);
    if (!tree || idlcraft::semantic::ResolveSymbols(tree->get())) state.SkipWithError("resolve failed");
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ParseAndResolve2000Structs)->Unit(benchmark::kMillisecond);

void BM_EncodeDecodeTree(benchmark::State& state) {
  auto tree = idlcraft::parser::ParseString("gen.thrift", idl());
  (void)idlcraft::semantic::ResolveSymbols(tree->get());
  size_t size = 0;
  for (auto _ : state) {
    idlcraft::meta::MemoryTransport mem;
    idlcraft::meta::BinaryProtocol p(mem);
    (void)(*idlcraft::meta::AsStruct(tree->get()))->Write(convoy::Context(), p);
    auto bytes = mem.Bytes();
    size = bytes.size();
    auto back = idlcraft::parser::NewThrift();
    if (idlcraft::meta::Unmarshal(bytes, back.get())) state.SkipWithError("decode failed");
  }
  state.counters["encoded_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodeDecodeTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
