// Fuzz target over the decoders of all 34 quota messages: the first byte
// picks the message, the rest is decoded. A successful decode must encode to
// exactly its size and decode again to an equal record. g++ has no fuzzing
// engine, so a small bounded driver mutates valid encodings and random bytes
// for a given time. Run it in an address-sanitizer build.
//
//   qgate_pb_fuzz --seconds 3 --seed 1
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "tests/qgate_interop/pb_samples.h"

namespace {

namespace pb = qgate::pb;

template <typename M>
void decodeOne(std::span<const uint8_t> in) {
  M m;
  if (m.Unmarshal(in)) {
    (void)m.String();  // a partly filled record still prints
    return;
  }
  auto out = m.Marshal();
  if (!out || int64_t(out->size()) != m.Size()) std::abort();
  M back;
  if (back.Unmarshal(*out)) std::abort();
  if (!pb::Equal(&m, &back)) std::abort();
  (void)m.String();
  m.XXX_DiscardUnknown();
  if (!m.XXX_unrecognized.empty()) std::abort();
}

using DecodeFn = void (*)(std::span<const uint8_t>);
constexpr DecodeFn kDecoders[] = {
#define QGATE_PB_DECODER(Name) decodeOne<pb::Name>,
    QGATE_PB_MESSAGES(QGATE_PB_DECODER)
#undef QGATE_PB_DECODER
};
constexpr size_t kMessages = sizeof kDecoders / sizeof kDecoders[0];
static_assert(kMessages == 34);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kDecoders[data[0] % kMessages](std::span<const uint8_t>(data + 1, size - 1));
  return 0;
}

namespace {

template <typename M>
std::vector<uint8_t> sampleOf(std::mt19937_64& r) {
  convoy::tests::PbSampleOptions o;
  o.utf8Only = r() % 2 == 0;
  o.matchedGroups = r() % 2 == 0;
  auto m = convoy::tests::RandomPb<M>(r, o);
  auto b = m->Marshal();
  return b ? *b : std::vector<uint8_t>();
}

using SampleFn = std::vector<uint8_t> (*)(std::mt19937_64&);
constexpr SampleFn kSamplers[] = {
#define QGATE_PB_SAMPLER(Name) sampleOf<pb::Name>,
    QGATE_PB_MESSAGES(QGATE_PB_SAMPLER)
#undef QGATE_PB_SAMPLER
};

std::vector<uint8_t> mutate(std::vector<uint8_t> b, std::mt19937_64& r) {
  int edits = 1 + int(r() % 6);
  for (int i = 0; i < edits; ++i) {
    switch (r() % 6) {
      case 0:
        if (b.size() > 1) b[1 + r() % (b.size() - 1)] = uint8_t(r());
        break;
      case 1:
        if (b.size() > 1) b.resize(1 + r() % (b.size() - 1));
        break;
      case 2: b.insert(b.begin() + long(1 + (b.size() > 1 ? r() % (b.size() - 1) : 0)), uint8_t(r())); break;
      case 3:
        // Keys and lengths near the limits: overflowing varints, groups, wire types 6 and 7.
        if (b.size() > 1) {
          static constexpr std::array<uint8_t, 10> kBytes = {0x80, 0xFF, 0x7F, 0x00, 0x03, 0x04, 0x0B, 0x0C, 0x0E, 0x0F};
          b[1 + r() % (b.size() - 1)] = kBytes[r() % kBytes.size()];
        }
        break;
      case 4: {
        size_t at = 1 + (b.size() > 1 ? r() % (b.size() - 1) : 0);
        b.insert(b.begin() + long(at), 10, 0xFF);
        break;
      }
      default:
        if (b.size() > 2) {
          size_t a = 1 + r() % (b.size() - 1), n = r() % (b.size() - a);
          std::vector<uint8_t> chunk(b.begin() + long(a), b.begin() + long(a + n));
          b.insert(b.begin() + long(1 + r() % (b.size() - 1)), chunk.begin(), chunk.end());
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
  std::mt19937_64 r(seed);
  std::vector<std::vector<uint8_t>> corpus;
  for (size_t k = 0; k < kMessages; ++k) {
    for (int i = 0; i < 4; ++i) {
      std::vector<uint8_t> b{uint8_t(k)};
      auto body = kSamplers[k](r);
      b.insert(b.end(), body.begin(), body.end());
      corpus.push_back(std::move(b));
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int k = 0; k < 64; ++k, ++runs) {
      std::vector<uint8_t> in;
      if (r() % 16 == 0) {
        in.resize(1 + r() % 64);
        for (auto& c : in) c = uint8_t(r());
      } else {
        in = mutate(corpus[r() % corpus.size()], r);
      }
      LLVMFuzzerTestOneInput(in.data(), in.size());
    }
  }
  std::printf("qgate_pb_fuzz: %llu inputs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
