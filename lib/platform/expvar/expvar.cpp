#include "lib/platform/expvar/expvar.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "lib/platform/format.h"

namespace convoy::expvar {

namespace {

struct registry {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<Var>, std::less<>> vars;
};

registry& reg() {
  static registry* r = new registry();  // lives until exit: handlers may run during shutdown
  return *r;
}

nlohmann::json cmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::json args = nlohmann::json::array();
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

nlohmann::json memstats() {
  struct mallinfo2 mi = mallinfo2();
  nlohmann::json m = nlohmann::json::object();
  m["HeapSys"] = mi.arena + mi.hblkhd;
  m["HeapInuse"] = mi.uordblks + mi.hblkhd;
  m["HeapIdle"] = mi.fordblks;
  m["Mmapped"] = mi.hblkhd;
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (statm >> size >> resident) {
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    m["Sys"] = size * page;
    m["Resident"] = resident * page;
  }
  return m;
}

std::once_flag initOnce;

}  // namespace

std::string Func::String() const {
  // Invalid UTF-8 in a text is replaced rather than failing the whole listing.
  return Value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Error Publish(std::string name, std::shared_ptr<Var> v) {
  auto& r = reg();
  std::unique_lock lk(r.mu);
  if (r.vars.contains(name)) return Errorf("reuse of exported var name: %s", name);
  r.vars.emplace(std::move(name), std::move(v));
  return {};
}

std::shared_ptr<Var> Get(std::string_view name) {
  auto& r = reg();
  std::shared_lock lk(r.mu);
  auto it = r.vars.find(name);
  return it == r.vars.end() ? nullptr : it->second;
}

void Do(const std::function<void(const std::string&, const std::shared_ptr<Var>&)>& visit) {
  auto& r = reg();
  std::shared_lock lk(r.mu);
  for (const auto& [name, v] : r.vars) visit(name, v);
}

void Init() {
  std::call_once(initOnce, [] {
    (void)Publish("cmdline", std::make_shared<Func>(cmdline));
    (void)Publish("memstats", std::make_shared<Func>(memstats));
  });
}

}  // namespace convoy::expvar
