#include "lib/env/endpoint.h"

#include <charconv>
#include <chrono>
#include <mutex>
#include <random>

namespace env::discovery {
namespace {

struct PickSource {
  std::mutex mu;
  std::mt19937_64 rng{static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())};
};
PickSource& picks() {
  static PickSource p;
  return p;
}

// Uniform in [0, n), n > 0.
unsigned __int128 draw(unsigned __int128 n) {
  std::lock_guard lk(picks().mu);
  if (n <= UINT64_MAX) return std::uniform_int_distribution<uint64_t>(0, static_cast<uint64_t>(n - 1))(picks().rng);
  unsigned __int128 v = (unsigned __int128)picks().rng() << 64 | picks().rng();
  return v % n;
}

std::string joinHostPort(const std::string& host, int64_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

}  // namespace

void SeedPicks(uint64_t seed) {
  std::lock_guard lk(picks().mu);
  picks().rng.seed(seed);
}

Endpoints Endpoints::FilterCluster(const std::string& cluster) const {
  Endpoints out;
  for (const auto& e : *this) {
    if (e.Cluster == cluster) out.push_back(e);
  }
  return out;
}

Endpoint Endpoints::GetOne() const {
  if (empty()) return Endpoint{kPlaceholderAddr, "", "", 0, nullptr};
  __int128 total = 0;
  for (const auto& e : *this) total += e.Weight;
  // A total of zero picks uniformly; so does a negative one, which has no
  // range to draw from.
  if (total <= 0) return (*this)[static_cast<size_t>(draw(size()))];
  __int128 r = static_cast<__int128>(draw(static_cast<unsigned __int128>(total)));
  for (const auto& e : *this) {
    r -= e.Weight;
    if (r < 0) return e;
  }
  return back();
}

Endpoint ConsulEndpoint::parse() const {
  Endpoint e;
  e.Addr = joinHostPort(Host, Port);
  e.Tags = Tags ? Tags : std::make_shared<const TagMap>();
  auto tag = [&](const char* k) -> std::string {
    auto it = e.Tags->find(k);
    return it == e.Tags->end() ? std::string() : it->second;
  };
  e.Cluster = tag("cluster");
  e.Env = tag("env");
  e.Weight = 50;
  std::string w = tag("weight");
  if (!w.empty()) {
    std::string_view digits = w;
    if (digits.front() == '+') digits.remove_prefix(1);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // "+5" and "-5" read as numbers, "+-5" does not.
    bool signedTwice = w.front() == '+' && !digits.empty() && digits.front() == '-';
    if (!digits.empty() && !signedTwice && ec == std::errc() && p == digits.data() + digits.size()) e.Weight = v;
  }
  return e;
}

}  // namespace env::discovery
