// The two retryers: retry after a failure (type 0) and backup requests after
// a delay (type 1). Internal to the retry package; the container builds them
// through NewRetryer.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "lib/rpc/pkg/retry/backoff.h"
#include "lib/rpc/pkg/retry/retryer.h"

namespace brisk::retry {

class failureRetryer final : public Retryer, public std::enable_shared_from_this<failureRetryer> {
 public:
  failureRetryer(std::shared_ptr<ShouldResultRetry> hooks, std::shared_ptr<CBContainer> cbC);

  std::pair<std::string, bool> AllowRetry(const convoy::Context& ctx) override;
  convoy::Error AppendErrMsgIfNeeded(const convoy::Error& err, const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                     const std::string& msg) override;
  std::pair<bool, convoy::Error> Do(const convoy::Context& ctx, const RPCCallFunc& rpcCall,
                                    const std::shared_ptr<rpcinfo::RPCInfo>& firstRI, const std::any& request) override;
  DumpMap Dump() override;
  void Prepare(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& prevRI,
               const std::shared_ptr<rpcinfo::RPCInfo>& retryRI) override;
  std::pair<std::string, bool> ShouldRetry(const convoy::Context& ctx, const convoy::Error& err, int callTimes,
                                           const std::any& request, const std::string& cbKey) override;
  retry::Type Type() const override { return FailureType; }
  convoy::Error UpdatePolicy(const Policy& p) override;

  // Installs container-wide hooks (under the write lock).
  void setSpecifiedResultRetry(std::shared_ptr<ShouldResultRetry> hooks);
  bool isRetryErr(const convoy::Error& err, const std::shared_ptr<rpcinfo::RPCInfo>& ri);
  // The strategy in force (tests).
  std::shared_ptr<BackOff> backOff();

 private:
  // Called with the write lock held.
  void setSpecifiedResultRetryIfNeeded(std::shared_ptr<ShouldResultRetry> hooks);

  std::shared_mutex mu_;
  bool enable_ = false;
  std::shared_ptr<FailurePolicy> policy_;
  std::shared_ptr<BackOff> backOff_;
  std::shared_ptr<CBContainer> cbContainer_;
  std::shared_ptr<ShouldResultRetry> specifiedResultRetry_;
  std::string errMsg_;
};

class backupRetryer final : public Retryer, public std::enable_shared_from_this<backupRetryer> {
 public:
  explicit backupRetryer(std::shared_ptr<CBContainer> cbC);

  std::pair<std::string, bool> AllowRetry(const convoy::Context& ctx) override;
  convoy::Error AppendErrMsgIfNeeded(const convoy::Error& err, const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                     const std::string& msg) override;
  std::pair<bool, convoy::Error> Do(const convoy::Context& ctx, const RPCCallFunc& rpcCall,
                                    const std::shared_ptr<rpcinfo::RPCInfo>& firstRI, const std::any& request) override;
  DumpMap Dump() override;
  void Prepare(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& prevRI,
               const std::shared_ptr<rpcinfo::RPCInfo>& retryRI) override;
  std::pair<std::string, bool> ShouldRetry(const convoy::Context& ctx, const convoy::Error& err, int callTimes,
                                           const std::any& request, const std::string& cbKey) override;
  retry::Type Type() const override { return BackupType; }
  convoy::Error UpdatePolicy(const Policy& p) override;

 private:
  std::shared_mutex mu_;
  bool enable_ = false;
  std::shared_ptr<BackupPolicy> policy_;
  std::shared_ptr<CBContainer> cbContainer_;
  convoy::Duration retryDelay_{};
  std::string errMsg_;
};

convoy::Result<std::shared_ptr<Retryer>> newFailureRetryer(const Policy& p, std::shared_ptr<ShouldResultRetry> hooks,
                                                           std::shared_ptr<CBContainer> cbC);
convoy::Result<std::shared_ptr<Retryer>> newBackupRetryer(const Policy& p, std::shared_ptr<CBContainer> cbC);

// The key of a call's error-rate counters.
std::string cbKeyOf(const CBContainer* cbC, const convoy::Context& ctx, const std::any& request);
// The response cell of a call, or null.
std::shared_ptr<std::atomic<int32_t>> respCell(const convoy::Context& ctx);
int64_t microsSince(std::chrono::steady_clock::time_point t);

}  // namespace brisk::retry
