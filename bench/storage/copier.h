// The copy driver behind opcopy: lists a source through its operator, copies
// every listed object to the target by streaming (a single PUT, or multipart
// parts read by ranges or in sequence), and verifies each copy by CRC-64 on
// the target. Nothing is held whole in memory: each transfer moves through a
// small buffer of the operators' streams.
//
//   bench::storage::CopyOptions o{.concurrency = 8, .partSize = 64 << 20};
//   bench::storage::Copier c(*src, srcEp, *dst, dstEp, o);
//   CopySummary s = c.Run();      // s.copied, s.failed, s.bytes
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/operator.h"
#include "common/retry.h"
#include "server/model/endpoint.h"

namespace convoy::bench::storage {

struct CopyOptions {
  int concurrency = 4;
  int64_t partSize = int64_t(64) << 20;  // objects above it go multipart
  int32_t pageSize = 1000;               // keys per listing page
  common::RetryConfig retry{};           // store calls that can be repeated
};

struct CopySummary {
  int64_t copied = 0;  // verified on the target
  int64_t failed = 0;
  int64_t bytes = 0;   // of the verified objects
  Error listErr{};     // a listing that stopped early
};

// Where an object's outcome goes: its source key, and the error that failed
// it (none when it was verified).
using OutcomeFn = std::function<void(const std::string& key, const Error& err)>;

class Copier {
 public:
  Copier(api::Operator& src, const server::model::ObjectEndpoint& srcEp, api::Operator& dst,
         const server::model::ObjectEndpoint& dstEp, CopyOptions opts, OutcomeFn outcome = {});
  ~Copier();
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  CopySummary Run();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The bucket an endpoint's operator is addressed with: a local directory ends
// in a separator (the file operator joins bucket and key by concatenation).
std::string BucketOf(const server::model::ObjectEndpoint& ep);

}  // namespace convoy::bench::storage
