// Fuzz target for the fast readers of the framework's response header and
// job context (what every framework call decodes first), with a small
// bounded driver: g++ has no fuzzing engine, so the driver mutates valid
// encodings and random bytes for a given time. Run it in an
// address-sanitizer build.
//
//   framework_fastread_fuzz --seconds 60 --seed 1
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "tests/thrift_interop/framework_samples.h"

namespace {

// Both readers accept the same bytes and fail alike; what they read writes
// back to exactly its length, prints and encodes as JSON.
template <typename M>
void oneRecord(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  M fast;
  auto s = fast.FastRead(in);
  if (s.n < 0 || size_t(s.n) > size) std::abort();
  M plain;
  brisk::bthrift::MemoryProtocol proto(data, size);
  convoy::Error pe = plain.Read(proto);
  if (bool(s.err) != bool(pe)) std::abort();
  if (s.err && s.err.Text() != pe.Text()) std::abort();
  if (!s.err) {
    if (!fast.DeepEqual(&plain)) std::abort();
    std::vector<uint8_t> out(size_t(fast.BLength()));
    if (size_t(fast.FastWriteNocopy(out)) != out.size()) std::abort();
    (void)fast.String();
    // JSON reads back, unless it holds an enumeration value without a name.
    M back;
    const std::string json = fast.MarshalJSON();
    if (back.UnmarshalJSON(json) && json.find("\\u003cUNSET\\u003e") == std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  oneRecord<framework::MgrResp>(data, size);
  oneRecord<framework::JobContext>(data, size);
  return 0;
}

namespace {

std::vector<uint8_t> mutate(std::vector<uint8_t> b, std::mt19937_64& r) {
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
        if (!b.empty()) b[r() % b.size()] = uint8_t(std::array<int, 8>{0, 2, 8, 10, 11, 12, 13, 15}[r() % 8]);
        break;
      default: {
        if (b.size() > 2) {
          size_t a = r() % b.size(), n = r() % (b.size() - a);
          std::vector<uint8_t> chunk(b.begin() + long(a), b.begin() + long(a + n));
          b.insert(b.begin() + long(r() % b.size()), chunk.begin(), chunk.end());
        }
      }
    }
  }
  return b;
}

template <typename M>
std::vector<uint8_t> encode(const M& m) {
  std::vector<uint8_t> b(size_t(m.BLength()));
  m.FastWriteNocopy(b);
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
  std::mt19937_64 r(seed);
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 0; i < 16; ++i) {
    corpus.push_back(encode(*convoy::tests::RandomMgrResp(r)));
    corpus.push_back(encode(*convoy::tests::RandomJobContext(r)));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int k = 0; k < 64; ++k, ++runs) {
      std::vector<uint8_t> in;
      if (r() % 16 == 0) {
        in.resize(r() % 64);
        for (auto& c : in) c = uint8_t(r());
      } else {
        in = mutate(corpus[r() % corpus.size()], r);
      }
      LLVMFuzzerTestOneInput(in.data(), in.size());
    }
  }
  std::printf("framework_fastread_fuzz: %llu inputs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
