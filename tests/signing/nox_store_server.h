// The Nox test store (tests/fakes/nox_store) as a child process on a free
// loopback port, with buckets and keys of the test's choosing and its fault
// control.
//
//   auto store = NoxStoreServer::Start({.v4Keys = {{"AK", "SK", ""}}, .buckets = {{"bkt", "bkt-key"}}});
//   (*store)->ArmFault(R"({"kind": "status", "status": 503, "op": "get"})");
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/platform/error.h"
#include "tests/harness/python_fake.h"

namespace convoy::tests {

class NoxStoreServer {
 public:
  struct Key {
    std::string accessKey, secret, token;
  };
  struct Bucket {
    std::string name;
    std::string v1Key;  // the bucket's access key of the v1 scheme ("" for none)
    bool hns = false;
  };
  struct Options {
    std::string region = "cn-test-1";
    std::vector<Key> v4Keys;
    std::vector<Bucket> buckets;
    double maxSkewSeconds = 900;
    bool sink = false;  // object and part bodies digested and dropped (benchmarks)
    std::vector<Key> s3Keys{};  // keys of the store's S3 dialect (none: the dialect is off)
  };

  static Result<std::unique_ptr<NoxStoreServer>> Start(const Options& opts);

  int port() const { return fake_->port(); }
  // "127.0.0.1:<port>", the Host a request to the store carries.
  std::string Host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string Endpoint() const { return "http://" + Host(); }
  const Options& options() const { return opts_; }

  // Arms one fault (a JSON object as the store's control endpoint takes it).
  Error ArmFault(const std::string& json);
  Error ClearFaults();

 private:
  Options opts_;
  std::unique_ptr<harness::PythonFake> fake_;
};

}  // namespace convoy::tests
