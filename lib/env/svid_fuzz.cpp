// Fuzz target of the token decoders: any text either decodes or fails with an
// error, never crashes, and the summary agrees with the decoder on success.
// Built with libFuzzer when available (CONVOY_LIBFUZZER); otherwise a small
// driver mutates built-in seeds for a bounded time:
//
//   env_svid_fuzz [--seconds N] [--seed S]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/env/svid.h"

namespace {

void check(const std::string& text) {
  using namespace env::trustline;
  auto [li, err] = DecodeGDPRorJwtSVID(text);
  auto si = syncInformation(text, "sec_token_string");
  if (!err && li && !si) {
    std::fprintf(stderr, "decoder accepted a token the summary refused\n");
    std::abort();
  }
  (void)decodeIdentityFromTokenString(text);
}

}  // namespace

#ifdef CONVOY_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
#else
int main(int argc, char** argv) {
  int seconds = 3;
  unsigned seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  // {"alg":"ES256","kid":"k"} . {"sub":"spiffe://t/id:a/ns:b","exp":9,"aud":["x"]} . sig
  const std::vector<std::string> seeds = {
      "eyJhbGciOiJFUzI1NiIsImtpZCI6ImsifQ.eyJzdWIiOiJzcGlmZmU6Ly90L2lkOmEvbnM6YiIsImV4cCI6OSwiYXVkIjpbIngiXX0.c2ln",
      "eyJhbGciOiJIUzI1NiJ9.eyJtb25pa2VyIjoibSIsInZlcnNpb24iOjF9.c2ln",
      "a.b.c",
  };
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.=\"{}:,/ \x00\xff";
  std::mt19937 rng(seed);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::string t = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !t.empty(); ++e) {
      size_t pos = rng() % t.size();
      switch (rng() % 3) {
        case 0: t[pos] = alphabet[rng() % alphabet.size()]; break;
        case 1: t.erase(pos, 1 + rng() % 4); break;
        default: t.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    check(t);
    ++runs;
  }
  std::printf("%ld runs\n", runs);
  return 0;
}
#endif
