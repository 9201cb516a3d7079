// Differential fuzz target of the pack readers: wherever the line reader
// takes a text, the general YAML reader must read the same pack from it, and
// the public reader must give the general reader's answer. Built with
// libFuzzer when available (CONVOY_LIBFUZZER); otherwise a small driver runs
// mutated packs from a built-in seed corpus for a bounded time:
//
//   server_model_pack_fuzz [--seconds N] [--seed S]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "server/model/pack.h"

namespace {

using convoy::server::model::MigrateObjsPack;
using convoy::server::model::ObjectEntry;
namespace internal = convoy::server::model::internal;

[[noreturn]] void disagree(std::string_view what, std::string_view text) {
  std::fprintf(stderr, "pack readers disagree (%.*s) on:\n", static_cast<int>(what.size()), what.data());
  for (unsigned char c : text) std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

void checkOne(std::string_view text) {
  MigrateObjsPack direct;
  bool took = internal::UnmarshalPackDirect(text, direct);
  auto general = internal::UnmarshalPackGeneral(text);
  if (took) {
    if (!general) disagree("pack: only the line reader took it", text);
    if (!(direct == *general)) disagree("pack: different values", text);
  }
  std::vector<ObjectEntry> entries;
  bool tookList = internal::UnmarshalEntriesDirect(text, entries);
  auto generalList = internal::UnmarshalEntriesGeneral(text);
  if (tookList) {
    if (!generalList) disagree("list: only the line reader took it", text);
    if (!(entries == *generalList)) disagree("list: different values", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifndef CONVOY_LIBFUZZER
namespace {

std::vector<std::string> seeds() {
  MigrateObjsPack p;
  p.SrcBucket = "src";
  p.PackIndex = 3;
  p.LastPack = true;
  const char* keys[] = {"dir/a.txt", "sp ace", "tab\there", "q\"uote", "\xe4\xb8\xad", "x\x85y", "", "- dash",
                        "#hash", "nul\0x"};
  for (const char* k : keys) {
    ObjectEntry e;
    e.Key = k;
    e.ReName = "r/" + e.Key;
    e.Size = 42;
    e.State = static_cast<convoy::server::model::ObjectState>(-1);
    e.Md5 = "d41d8cd98f00b204e9800998ecf8427e";
    p.ObjsList.push_back(e);
  }
  std::vector<std::string> out = {convoy::server::model::MarshalPack(p),
                                  convoy::server::model::MarshalEntries(p.ObjsList),
                                  "objs_list:\n- key: plain value\n  size: 1\n- key: 'single ''q'''\n",
                                  "src_bucket: \"a\\Nb\\_c\\x41\\u00e9\"\nobjs_list: []\n"};
  return out;
}

const char* const kTokens[] = {
    " ", "\t", "\n", "- ", ": ", ":", "\"", "'", "\\", "\\N", "\\_", "\\t", "\\x", "\\u00", "!!binary ", "#",
    "~", "null", "0x", "007", "-1", "key: ", "size: ", "state: ", "re_name: ", "  ", "\xc2\x85", "\xc2\xa0",
    "\x85", "\xff", "[]", "{}", "---\n", "\r",
};

std::string mutate(std::string s, std::mt19937_64& rng) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  int rounds = 1 + static_cast<int>(pick(3));
  for (int i = 0; i < rounds; ++i) {
    switch (pick(4)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 1:
        s.insert(pick(s.size() + 1), kTokens[pick(std::size(kTokens))]);
        break;
      case 2:
        if (!s.empty()) s.erase(pick(s.size()), 1 + pick(6));
        break;
      default:
        if (!s.empty()) {
          size_t at = pick(s.size());
          s.insert(pick(s.size() + 1), s.substr(at, 1 + pick(24)));
        }
        break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    }
  }
  std::fprintf(stderr, "pack reader fuzz: seed %llu, %.0f s\n", static_cast<unsigned long long>(seed), seconds);
  std::mt19937_64 rng(seed);
  auto corpus = seeds();
  for (const auto& s : corpus) checkOne(s);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 64; ++i, ++runs) checkOne(mutate(corpus[rng() % corpus.size()], rng));
  }
  std::fprintf(stderr, "pack reader fuzz: %llu inputs, no disagreement\n", static_cast<unsigned long long>(runs));
  return 0;
}
#endif
