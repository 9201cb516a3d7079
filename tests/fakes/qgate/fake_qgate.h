// A fake of the outside quota-limiter service for tests: a synchronous gRPC
// server built from proto.proto by protoc and grpc_cpp_plugin (libprotobuf's
// codec, so it shares none of ours). It serves QgateV2/Acquire (a token
// bucket per key and type at the quota AddQuota set; no quota: NoLimit with
// everything; part: Insufficient; nothing: OutOfQuota), Count and Report,
// Quotas/AddQuota, GetQuota (NOT_FOUND for an unknown key) and DeleteQuota;
// every other method is UNIMPLEMENTED. A call whose "auth-token" differs
// from the fake's token fails UNAUTHENTICATED. Controls add latency, force
// status codes and bend the replies; every call is logged.
//
//   FakeQgate q({.host = "127.0.0.2"});
//   ASSERT_FALSE(q.Start());
//   auto qc = qgate::NewQuotasClient(q.Address(), q.Token());
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/error.h"

namespace convoy::tests {

struct QgateCall {
  std::string method;  // "/pb.Quotas/GetQuota"
  std::string key;
  uint64_t amount = 0;  // Acquire: tokens asked; AddQuota: the quota
  int32_t quotaType = 0;
  bool hasToken = false;
  std::string token;
  std::string peer;  // "ipv4:127.0.0.1:port" as the server sees it
};

class FakeQgate {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free port
    std::string token = "qgate-test-token";
  };

  // How replies are bent.
  enum class ReplyMode {
    kNormal,
    kUnknownFields,  // the reply carries two fields its message does not declare
    kOversized,      // the reply carries an unknown field of oversizeBytes
    kMalformed,      // the reply carries field 1 as bytes (wrong where field 1 is a number)
  };

  explicit FakeQgate(Options o);
  FakeQgate() : FakeQgate(Options{}) {}
  ~FakeQgate();
  FakeQgate(const FakeQgate&) = delete;
  FakeQgate& operator=(const FakeQgate&) = delete;

  convoy::Error Start();
  void Stop();

  std::string Address() const;  // "host:port"
  int Port() const;
  const std::string& Token() const { return opts_.token; }

  void SetLatency(std::chrono::milliseconds d);
  // Fails every call of `method` (every method when empty) with this status.
  void ForceStatus(const std::string& method, int code, std::string message);
  void ClearForcedStatus();
  void SetReplyMode(ReplyMode m, size_t oversizeBytes = (64u << 20) + 1024);
  void SetProp(int32_t prop);
  void SetCountReply(int64_t total, int64_t limit);

  std::vector<QgateCall> Calls() const;
  void ClearCalls();
  std::optional<uint64_t> QuotaOf(const std::string& key, int32_t quotaType) const;

  struct Impl;

 private:
  Options opts_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace convoy::tests
