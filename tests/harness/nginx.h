// nginx on a free loopback port with a generated configuration: serves a
// directory (byte ranges included), answers chunked under /chunked/, and takes
// extra locations and server blocks from the test.
//
//   harness::TempDir root;
//   auto srv = harness::NginxServer::Start({.root = root.path()});
//   std::string url = (*srv)->Url("/file.bin");
#pragma once

#include <memory>
#include <string>

#include "tests/harness/process.h"

namespace convoy::tests::harness {

class NginxServer {
 public:
  struct Options {
    std::string root;            // directory served at /
    std::string extraLocations;  // text placed inside the main server block
    std::string extraHttp;       // text placed inside the http block (more servers)
  };
  static convoy::Result<std::unique_ptr<NginxServer>> Start(Options opts);

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The directory holding the configuration and logs (for tests that add files).
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace convoy::tests::harness
