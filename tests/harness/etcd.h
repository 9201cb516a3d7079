// Debian's etcd server on free loopback ports, with the v2 keys API switched
// on and its data in a temporary directory; stopped with the object.
#pragma once

#include <memory>
#include <string>

#include "tests/harness/process.h"

namespace convoy::tests::harness {

class EtcdServer {
 public:
  static convoy::Result<std::unique_ptr<EtcdServer>> Start();
  int port() const { return port_; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // PUT /v2/keys/<key> with the value; an error unless etcd stored it.
  convoy::Error Put(const std::string& key, const std::string& value);

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace convoy::tests::harness
