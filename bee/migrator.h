// The Migrator: the transfer engine as the executor sees it. One per
// process, built by NewMigrator from the first usable sub-task and shared by
// every object worker; DoMigrate copies one object and leaves the outcome in
// its MigrateKey.
//
//   bee::MigratorInfo info{.Src = src, .Dst = dst, .Tag = workerID, .MultipartSize = 100 << 20};
//   std::shared_ptr<bee::Migrator> m = bee::NewMigrator(&info);
//   if (!m) return;                                  // no engine could be built
//   m->DoMigrate(key, runCtx);                       // never fails: read key.Status
//
// Which engine NewMigrator builds is set once at start-up with
// SetMigratorFactory; tests install a scripted engine the same way.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bee/migrate_types.h"
#include "lib/platform/context.h"

namespace convoy::bee {

class Migrator : public MigratorInfo {
 public:
  explicit Migrator(const MigratorInfo& info) : MigratorInfo(info), proxyUrl_(info.ProxyUrl) {}
  Migrator(const Migrator&) = delete;
  Migrator& operator=(const Migrator&) = delete;
  virtual ~Migrator() = default;

  // Migrates one object. Does not fail: Status, ErrMsg, CompleteTime and the
  // other result fields of `key` carry the outcome. Ends early once `ctx` is
  // cancelled.
  virtual void DoMigrate(MigrateKey& key, const Context& ctx) = 0;

  // Closes the quota-service client when there is one.
  virtual void CloseQgateConn() {}

  // The source proxy in use. The report worker switches it while object
  // workers run, so it is read and written only through these two.
  std::string GetProxyUrl() const {
    std::lock_guard lk(proxyMu_);
    return proxyUrl_;
  }
  void SetProxyUrl(std::string url) {
    std::lock_guard lk(proxyMu_);
    proxyUrl_ = std::move(url);
  }

 private:
  mutable std::mutex proxyMu_;
  std::string proxyUrl_;
};

// Builds a Migrator from its settings.
using MigratorFactory = std::function<std::shared_ptr<Migrator>(const MigratorInfo&)>;

// Installs the engine NewMigrator builds and returns the one it replaces.
// Call before any run starts (start-up, or a test's set-up).
MigratorFactory SetMigratorFactory(MigratorFactory factory);

// A new Migrator from `info`; nullptr when no settings are given or no
// engine is installed.
std::shared_ptr<Migrator> NewMigrator(const MigratorInfo* info);

}  // namespace convoy::bee
