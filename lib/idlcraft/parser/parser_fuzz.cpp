// Fuzz target of the IDL parser: arbitrary text is parsed, resolved, written
// with the reflective codec and read back; the raw bytes are also decoded as
// an encoded tree. Built with libFuzzer when available (CONVOY_LIBFUZZER);
// otherwise a small driver runs random and mutated inputs from a built-in
// seed corpus (and any files given) for a bounded time:
//
//   idlcraft_parser_fuzz [--seconds N] [--seed S] [corpus files...]
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/idlcraft/meta/binary_protocol.h"
#include "lib/idlcraft/meta/registry.h"
#include "lib/idlcraft/parser/loader.h"
#include "lib/idlcraft/semantic/resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace idlcraft;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = parser::ParseString("fuzz.thrift", text);
  if (tree) {
    (void)semantic::ResolveSymbols(tree->get());
    (void)(*tree)->String();
    meta::MemoryTransport mem;
    meta::BinaryProtocol proto(mem);
    auto s = meta::AsStruct(tree->get());
    if (s && !(*s)->Write(convoy::Context(), proto)) {
      auto back = parser::NewThrift();
      if (meta::Unmarshal(mem.Bytes(), back.get())) std::abort();  // what we wrote must read back
    }
  }
  auto decoded = parser::NewThrift();
  (void)meta::Unmarshal(std::span<const uint8_t>(data, size), decoded.get());
  return 0;
}

#ifndef CONVOY_LIBFUZZER
namespace {

const char* const kSeeds[] = {
    "",
    "include \"base.thrift\"\ncpp_include 'x.h'\nnamespace * a.b (k = 'v')\n",
    "struct S {\n  1: required string name = \"x\" (k = 'v'), // end\n  2: optional list<i32> ids\n} (a = 'b')\n",
    "enum E { A, B = 0x10, C = -1 (x = 'y'); D }\n",
    "const map<string, list<double>> M = {'a': [1.5e3, -.5, 2E-2], \"b\": []}\n",
    "typedef map cpp_type 'M' <i64, set<binary>> T (t = '1')\n",
    "union U { 1: i32 a } exception X { 1: string msg }\n",
    "service V extends base.B {\n  oneway void f(1: S s) throws (1: X x),\n  i32 g() (z = 'y')\n}\n",
    "/* block */ # hash\n// line\nstruct S {}\n",
    "const string S = 'it\\'s \"quoted\" \\\\'\n",
    "typedef A B\ntypedef B A\nconst A C = E.X\n",
};

const char* const kTokens[] = {
    "struct ", "union ", "exception ", "service ", "enum ", "typedef ", "const ", "include ", "namespace ",
    "cpp_include ", "extends ", "throws ", "oneway ", "void ", "required ", "optional ", "map<", "list<",
    "set<", "cpp_type ", "i32", "string", "binary", "{", "}", "(", ")", "[", "]", "<", ">", ",", ";", ":",
    "=", "\"", "'", "\\", "/*", "*/", "//", "#", "\n", "\r", "\t", " ", "0x", "0o", "1e", ".", "-", "+",
    "\xc3\xa9", "\xff", "a.b", "true",
};

std::string mutate(std::string s, std::mt19937_64& rng) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  int rounds = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < rounds; ++i) {
    switch (pick(6)) {
      case 0:  // flip a byte
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 1:  // insert a token
        s.insert(pick(s.size() + 1), kTokens[pick(std::size(kTokens))]);
        break;
      case 2:  // delete a span
        if (!s.empty()) {
          size_t at = pick(s.size());
          s.erase(at, 1 + pick(8));
        }
        break;
      case 3:  // duplicate a span
        if (!s.empty()) {
          size_t at = pick(s.size());
          std::string span = s.substr(at, 1 + pick(32));
          s.insert(pick(s.size() + 1), span);
        }
        break;
      case 4:  // splice another seed
        s.insert(pick(s.size() + 1), kSeeds[pick(std::size(kSeeds))]);
        break;
      default:  // deep nesting
        s.insert(pick(s.size() + 1), std::string(1 + pick(3000), "[{<("[pick(4)]));
        break;
    }
  }
  if (s.size() > 64 * 1024) s.resize(64 * 1024);
  return s;
}

std::string randomBytes(std::mt19937_64& rng) {
  std::string s(rng() % 512, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::vector<std::string> corpus(std::begin(kSeeds), std::end(kSeeds));
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::ifstream in(arg, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      corpus.push_back(ss.str());
    }
  }
  std::fprintf(stderr, "idlcraft parser fuzz: seed %llu, %.0f s, %zu seeds\n",
               static_cast<unsigned long long>(seed), seconds, corpus.size());

  // A watchdog ends the run when one input takes too long: that is a hang.
  std::atomic<uint64_t> started{0};
  std::atomic<bool> done{false};
  std::string current;
  std::thread watchdog([&] {
    uint64_t last = 0;
    int stuck = 0;
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      uint64_t now = started.load();
      stuck = (now == last) ? stuck + 1 : 0;
      last = now;
      if (stuck >= 20) {
        std::fprintf(stderr, "hang: one input ran for 20 s (%zu bytes)\n", current.size());
        std::abort();
      }
    }
  });

  std::mt19937_64 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  for (const auto& s : corpus) {
    current = s;
    started.fetch_add(1);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    ++runs;
  }
  while (std::chrono::steady_clock::now() < deadline) {
    current = (rng() % 8 == 0) ? randomBytes(rng) : mutate(corpus[rng() % corpus.size()], rng);
    started.fetch_add(1);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(current.data()), current.size());
    ++runs;
    // Inputs that still parse become seeds for later mutations.
    if (corpus.size() < 4096 && idlcraft::parser::ParseString("f", current)) corpus.push_back(current);
  }
  done = true;
  watchdog.join();
  std::fprintf(stderr, "idlcraft parser fuzz: %llu inputs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
#endif
