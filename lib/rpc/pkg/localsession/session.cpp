#include "lib/rpc/pkg/localsession/session.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "lib/basekit/metainfo.h"
#include "lib/platform/duration.h"
#include "lib/platform/select.h"
#include "lib/platform/ticker.h"
#include "lib/rpc/pkg/utils/worker_local.h"

namespace brisk::localsession {
namespace {

std::mutex defaultMu;
std::unique_ptr<SessionManager> defaultManager;  // created once; never replaced

std::vector<std::string> splitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    auto pos = s.find(',', start);
    out.push_back(s.substr(start, pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return out;
}

std::optional<int64_t> parseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::shared_ptr<Session> SessionCtx::WithValue(std::string key, std::any value) const {
  return std::shared_ptr<SessionCtx>(new SessionCtx(enabled_, convoy::WithValue(storage_, std::move(key), std::move(value))));
}

ManagerOptions checkEnvOptions(ManagerOptions opts, const std::function<std::string(const char*)>& lookup) {
  std::string v = lookup(kSessionConfigKey);
  if (v.empty()) return opts;
  auto fields = splitComma(v);
  std::string first = fields[0];
  std::transform(first.begin(), first.end(), first.begin(), [](unsigned char c) { return std::tolower(c); });
  if (first == "true") opts.EnableImplicitlyTransmitAsync = true;
  if (fields.size() > 1) {
    if (auto n = parseInt(fields[1]); n && *n >= 1 && *n <= INT32_MAX) opts.ShardNumber = static_cast<int>(*n);
  }
  if (fields.size() > 2) {
    if (auto d = convoy::ParseDuration(fields[2]); d && *d > std::chrono::seconds(1)) opts.GCInterval = *d;
  }
  return opts;
}

convoy::Result<std::unique_ptr<SessionManager>> SessionManager::New(ManagerOptions opts, convoy::Clock* clock) {
  if (opts.ShardNumber < 1) return convoy::Unexpected(convoy::Error::New("ShardNumber must be larger than zero"));
  if (opts.GCInterval > convoy::Duration::zero() && opts.GCInterval < std::chrono::seconds(1)) {
    return convoy::Unexpected(convoy::Error::New("GCInterval must be larger than 1 second"));
  }
  std::unique_ptr<SessionManager> m(new SessionManager(opts, clock ? *clock : convoy::RealClock()));
  if (opts.GCInterval > convoy::Duration::zero()) {
    SessionManager* self = m.get();
    m->tik_.emplace([self] {
      convoy::Ticker ticker(self->clock_, self->opts_.GCInterval);
      for (;;) {
        convoy::Select sel;
        sel.Recv(ticker.C());
        if (!sel.Wait(self->gcLife_.ctx)) return;
        self->GC();
      }
    });
  }
  return m;
}

SessionManager::SessionManager(ManagerOptions opts, convoy::Clock& clock)
    : opts_(opts), clock_(clock), shards_(static_cast<size_t>(opts.ShardNumber)),
      gcLife_(convoy::WithCancel(convoy::Background())) {}

SessionManager::~SessionManager() { Close(); }

void SessionManager::Close() {
  gcLife_.cancel();
  if (tik_ && tik_->joinable() && tik_->get_id() != std::this_thread::get_id()) tik_->join();
}

std::pair<std::shared_ptr<Session>, bool> SessionManager::GetSession(SessionID id) const {
  {
    Shard& sh = shardOf(id);
    std::shared_lock lock(sh.mu);
    if (auto it = sh.m.find(id); it != sh.m.end()) return {it->second, true};
  }
  if (!opts_.EnableImplicitlyTransmitAsync) return {nullptr, false};
  auto inherited = internal::getSessionID();
  if (!inherited) return {nullptr, false};
  Shard& sh = shardOf(*inherited);
  std::shared_lock lock(sh.mu);
  if (auto it = sh.m.find(*inherited); it != sh.m.end()) return {it->second, true};
  return {nullptr, false};
}

void SessionManager::BindSession(SessionID id, std::shared_ptr<Session> s) {
  {
    Shard& sh = shardOf(id);
    std::unique_lock lock(sh.mu);
    sh.m[id] = std::move(s);
  }
  if (opts_.EnableImplicitlyTransmitAsync) internal::transmitSessionID(id);
}

void SessionManager::UnbindSession(SessionID id) {
  {
    Shard& sh = shardOf(id);
    std::unique_lock lock(sh.mu);
    sh.m.erase(id);
  }
  if (opts_.EnableImplicitlyTransmitAsync) internal::clearSessionID();
}

void SessionManager::GC() {
  int32_t expected = 0;
  if (!inGC_.compare_exchange_strong(expected, 1)) return;
  for (auto& sh : shards_) {
    std::unique_lock lock(sh.mu);
    std::unordered_map<SessionID, std::shared_ptr<Session>> kept;
    for (auto& [id, s] : sh.m) {
      if (s && s->IsValid()) kept.emplace(id, s);
    }
    sh.m.swap(kept);
  }
  inGC_.store(0);
}

void internal::transmitSessionID(SessionID id) {
  auto next = std::make_shared<utils::Labels>();
  if (auto cur = utils::CurrentLabels()) *next = *cur;
  (*next)[kSessionLabelKey] = std::to_string(static_cast<int64_t>(id));
  utils::SetCurrentLabels(std::move(next));
}

std::optional<SessionID> internal::getSessionID() {
  auto cur = utils::CurrentLabels();
  if (!cur) return std::nullopt;
  auto it = cur->find(kSessionLabelKey);
  if (it == cur->end()) return std::nullopt;
  auto v = parseInt(it->second);
  if (!v) return std::nullopt;
  return static_cast<SessionID>(*v);
}

void internal::clearSessionID() {
  auto cur = utils::CurrentLabels();
  if (!cur || !cur->contains(kSessionLabelKey)) return;
  auto next = std::make_shared<utils::Labels>(*cur);
  next->erase(kSessionLabelKey);
  utils::SetCurrentLabels(std::move(next));
}

void internal::resetDefaultManager() {
  std::unique_ptr<SessionManager> old;
  {
    std::lock_guard lock(defaultMu);
    old = std::move(defaultManager);
  }
}

convoy::Error Init(const Options& opts) {
  if (!opts.Enable) return {};
  return InitDefaultManager(opts.Manager);
}

convoy::Error InitDefaultManager(ManagerOptions opts) {
  std::lock_guard lock(defaultMu);
  if (defaultManager) return {};
  opts = checkEnvOptions(opts, [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  });
  CONVOY_ASSIGN_OR_RETURN(defaultManager, SessionManager::New(opts));
  return {};
}

SessionManager* DefaultManager() {
  std::lock_guard lock(defaultMu);
  return defaultManager.get();
}

std::pair<std::shared_ptr<Session>, bool> CurSession() {
  SessionManager* m = DefaultManager();
  if (m == nullptr) return {nullptr, false};
  return m->GetSession(utils::CurrentWorkerID());
}

void BindSession(std::shared_ptr<Session> s) {
  if (SessionManager* m = DefaultManager()) m->BindSession(utils::CurrentWorkerID(), std::move(s));
}

void UnbindSession() {
  if (SessionManager* m = DefaultManager()) m->UnbindSession(utils::CurrentWorkerID());
}

void BackupCtx(const convoy::Context& ctx) { BindSession(NewSessionCtx(ctx)); }

void ClearCtx() { UnbindSession(); }

convoy::Context RecoverCtxOnDemands(const convoy::Context& ctx, const BackupHandler& handler) {
  if (!handler) return ctx;
  auto [session, ok] = CurSession();
  if (!ok) return ctx;
  auto* sc = dynamic_cast<SessionCtx*>(session.get());
  if (sc == nullptr) return ctx;
  const convoy::Context& backup = sc->Export();
  auto [result, use] = handler(backup, ctx);
  if (!use) return ctx;
  if (basekit::metainfo::CountPersistentValues(backup) == 0) return result;
  auto existing = basekit::metainfo::GetAllPersistentValues(result);
  std::vector<std::string> kvs;
  basekit::metainfo::RangePersistentValues(backup, [&](const std::string& k, const std::string& v) {
    if (!existing || !existing->contains(k)) {
      kvs.push_back(k);
      kvs.push_back(v);
    }
    return true;
  });
  return basekit::metainfo::WithPersistentValues(result, kvs);
}

}  // namespace brisk::localsession
