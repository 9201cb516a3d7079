// The npm package s3rver (an S3-compatible server) on a free loopback port,
// with one bucket created at start. It runs without signature checks:
// unsigned requests are served as anonymous ones.
#pragma once

#include <memory>
#include <string>

#include "tests/harness/process.h"

namespace convoy::tests::harness {

class S3rverServer {
 public:
  // With a service endpoint ("convoy.test") the server also serves buckets
  // addressed by host name ("<bucket>.s3.convoy.test").
  static convoy::Result<std::unique_ptr<S3rverServer>> Start(const std::string& bucket,
                                                             const std::string& serviceEndpoint = "");
  int port() const { return port_; }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> proc_;
};

// Whether the npm test peers are installed (scripts/setup.sh puts them in tests/node_modules).
bool S3rverInstalled();

}  // namespace convoy::tests::harness
