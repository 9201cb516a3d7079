// Fuzz target for the API records' two readers (the fast reader over a byte
// span and the plain reader over a protocol): on every input both accept or
// both refuse with the same text and kind; what they accept is equal and
// writes back, through both writers, to exactly BLength bytes. g++ has no fuzzing engine, so a small bounded driver mutates
// valid encodings and random bytes for a given time; run it in an
// address-sanitizer build.
//
//   api_fastread_fuzz --seconds 60 --seed 1
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "tests/thrift_interop/api_samples.h"

namespace {

namespace bt = ::brisk::bthrift;
using Bytes = std::vector<uint8_t>;

template <typename M>
void checkOne(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  M fast;
  auto s = fast.FastRead(in);
  if (s.n < 0 || size_t(s.n) > size) std::abort();
  M plain;
  bt::MemoryProtocol proto(data, size);
  convoy::Error pe = plain.Read(proto);
  if (bool(s.err) != bool(pe)) std::abort();
  if (s.err && (s.err.Text() != pe.Text() || brisk::perrors::TypeId(s.err) != brisk::perrors::TypeId(pe))) std::abort();
  if (s.err) return;
  if (!fast.DeepEqual(&plain)) std::abort();
  Bytes out(size_t(fast.BLength()));
  if (size_t(fast.FastWriteNocopy(out)) != out.size()) std::abort();
  bt::MemoryProtocol w;
  if (fast.Write(w) || w.Bytes().size() != out.size()) std::abort();
  // What was read need not read back (a default record field absent from
  // the input is written as an empty record, which its own reader refuses),
  // but what reads back is the same record.
  M again;
  auto s2 = again.FastRead(out);
  if (!s2.err && (size_t(s2.n) != out.size() || !again.DeepEqual(&fast))) std::abort();
  (void)fast.String();
  (void)fast.MarshalJSON();
}

struct Target {
  const char* name;
  void (*check)(const uint8_t*, size_t);
  std::function<Bytes(convoy::tests::ApiRng&)> seed;
};

template <typename M, typename F>
Target target(const char* name, F make) {
  return Target{name, &checkOne<M>, [make](convoy::tests::ApiRng& r) {
                  auto m = make(r);
                  Bytes b(size_t(m->BLength()));
                  m->FastWriteNocopy(b);
                  return b;
                }};
}

const std::vector<Target>& targets() {
  static const std::vector<Target> t = {
      target<server::CreateObjectMigrateTaskReq>("CreateObjectMigrateTaskReq", convoy::tests::RandomCreateObjectMigrateTaskReq),
      target<server::ObjectMigrateTaskInfo>("ObjectMigrateTaskInfo", convoy::tests::RandomObjectMigrateTaskInfo),
      target<server::ListMigrateTaskResp>("ListMigrateTaskResp",
                                          [](convoy::tests::ApiRng& r) { return convoy::tests::RandomListMigrateTaskResp(r); }),
      target<server::CreateDataMigrateTaskReq>("CreateDataMigrateTaskReq", convoy::tests::RandomCreateDataMigrateTaskReq),
  };
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const auto& t : targets()) t.check(data, size);
  return 0;
}

namespace {

Bytes mutate(Bytes b, std::mt19937_64& r) {
  int edits = 1 + int(r() % 8);
  for (int i = 0; i < edits; ++i) {
    switch (r() % 6) {
      case 0:
        if (!b.empty()) b[r() % b.size()] = uint8_t(r());
        break;
      case 1:
        if (!b.empty()) b.resize(r() % b.size());
        break;
      case 2: b.insert(b.begin() + long(b.empty() ? 0 : r() % b.size()), uint8_t(r())); break;
      case 3:
        // Large or negative counts and lengths.
        if (b.size() >= 4) {
          size_t at = r() % (b.size() - 3);
          uint32_t v = (r() & 1) ? 0x7FFFFFFFu : 0xFFFFFFFFu - uint32_t(r() % 4);
          for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
        }
        break;
      case 4:
        // Wire type codes, known and unknown.
        if (!b.empty()) b[r() % b.size()] = uint8_t(std::array<int, 10>{0, 2, 7, 8, 10, 11, 12, 13, 14, 15}[r() % 10]);
        break;
      default: {
        if (b.size() > 2) {
          size_t a = r() % b.size(), n = r() % (b.size() - a);
          Bytes chunk(b.begin() + long(a), b.begin() + long(a + n));
          b.insert(b.begin() + long(r() % b.size()), chunk.begin(), chunk.end());
        }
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
  convoy::tests::ApiRng r(seed);
  std::vector<Bytes> corpus;
  for (const auto& t : targets())
    for (int i = 0; i < 16; ++i) corpus.push_back(t.seed(r));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int k = 0; k < 64; ++k, ++runs) {
      Bytes in;
      if (r() % 16 == 0) {
        in.resize(r() % 64);
        for (auto& c : in) c = uint8_t(r());
      } else {
        in = mutate(corpus[r() % corpus.size()], r);
      }
      LLVMFuzzerTestOneInput(in.data(), in.size());
    }
  }
  std::printf("api_fastread_fuzz: %llu inputs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
