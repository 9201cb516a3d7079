// Call-local sessions: while a handler runs, its context can be bound to the
// running worker, so code that lost the context finds it again; with
// asynchronous hand-over, workers started from the bound one (through the
// framework's task start) find it too.
//
//   localsession::Init({.Enable = true, .Manager = {.ShardNumber = 64}});
//   localsession::BackupCtx(ctx);                       // before the handler
//   ... ctx = localsession::RecoverCtxOnDemands(ctx, handler);   // in a client call
//   localsession::ClearCtx();                           // after it
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace brisk::localsession {

// The identity of the running worker.
using SessionID = uint64_t;

class Session {
 public:
  virtual ~Session() = default;
  // The value under a text key, or null.
  virtual const std::any* Get(std::string_view key) const = 0;
  virtual bool IsValid() const = 0;
  virtual std::shared_ptr<Session> WithValue(std::string key, std::any value) const = 0;
};

// A session over a context; sessions made from it with WithValue share its
// enabled flag, so disabling one disables all.
class SessionCtx final : public Session {
 public:
  explicit SessionCtx(convoy::Context ctx)
      : enabled_(std::make_shared<std::atomic<bool>>(true)), storage_(std::move(ctx)) {}
  const std::any* Get(std::string_view key) const override { return storage_.Value(key); }
  bool IsValid() const override { return enabled_->load(); }
  std::shared_ptr<Session> WithValue(std::string key, std::any value) const override;
  void Disable() { enabled_->store(false); }
  const convoy::Context& Export() const { return storage_; }

 private:
  SessionCtx(std::shared_ptr<std::atomic<bool>> enabled, convoy::Context ctx)
      : enabled_(std::move(enabled)), storage_(std::move(ctx)) {}
  std::shared_ptr<std::atomic<bool>> enabled_;
  convoy::Context storage_;
};

inline std::shared_ptr<SessionCtx> NewSessionCtx(convoy::Context ctx) {
  return std::make_shared<SessionCtx>(std::move(ctx));
}

struct ManagerOptions {
  bool EnableImplicitlyTransmitAsync = false;
  int ShardNumber = 0;
  convoy::Duration GCInterval{};
};

struct Options {
  bool Enable = false;
  ManagerOptions Manager;
};

// The environment variable that can turn hand-over on and set shards and GC.
inline constexpr const char* kSessionConfigKey = "NIMBUS_SESSION_CONFIG_KEY";
// The label under which a bound worker's id is handed to workers it starts.
inline constexpr const char* kSessionLabelKey = "host_session_id";

class SessionManager {
 public:
  // Fails for fewer than 1 shard, or a GC interval above 0 but below 1 s.
  static convoy::Result<std::unique_ptr<SessionManager>> New(ManagerOptions opts, convoy::Clock* clock = nullptr);
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // The worker's own session, else (with hand-over) the inherited one.
  std::pair<std::shared_ptr<Session>, bool> GetSession(SessionID id) const;
  void BindSession(SessionID id, std::shared_ptr<Session> s);
  void UnbindSession(SessionID id);
  // Drops disabled sessions; passes never overlap.
  void GC();
  // Stops collection; the sessions remain.
  void Close();
  const ManagerOptions& Opts() const { return opts_; }

 private:
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<SessionID, std::shared_ptr<Session>> m;
  };
  SessionManager(ManagerOptions opts, convoy::Clock& clock);
  Shard& shardOf(SessionID id) const { return shards_[id % shards_.size()]; }

  ManagerOptions opts_;
  convoy::Clock& clock_;
  mutable std::vector<Shard> shards_;
  std::atomic<int32_t> inGC_{0};
  convoy::ContextWithCancel gcLife_;
  std::optional<std::jthread> tik_;
};

// Applies the environment variable to `opts` (lookup returns "" when unset).
ManagerOptions checkEnvOptions(ManagerOptions opts, const std::function<std::string(const char*)>& lookup);

// Process-wide operations on the default manager (absent until created).
convoy::Error Init(const Options& opts);
// Creates the default manager once; later calls change nothing.
convoy::Error InitDefaultManager(ManagerOptions opts);
SessionManager* DefaultManager();
std::pair<std::shared_ptr<Session>, bool> CurSession();
void BindSession(std::shared_ptr<Session> s);
void UnbindSession();
void BackupCtx(const convoy::Context& ctx);
void ClearCtx();

// (previous bound context, current context) -> (context to use, use it?)
using BackupHandler = std::function<std::pair<convoy::Context, bool>(const convoy::Context& prev,
                                                                     const convoy::Context& cur)>;
// Merges the bound context into a client call's context through `handler`;
// the result's persistent metadata win over the backup's.
convoy::Context RecoverCtxOnDemands(const convoy::Context& ctx, const BackupHandler& handler);

namespace internal {
// The inherited-id helpers of the running worker.
void transmitSessionID(SessionID id);
std::optional<SessionID> getSessionID();
void clearSessionID();
// Drops the default manager (tests only).
void resetDefaultManager();
}  // namespace internal

}  // namespace brisk::localsession
