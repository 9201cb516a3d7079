// A Python-stdlib fake from tests/fakes/ as a child process: it binds a free
// loopback port itself and announces it with one line "READY <port>".
//
//   auto fake = harness::PythonFake::Start("tests/fakes/echo_fake.py", {"--flag"});
//   std::string base = "http://127.0.0.1:" + std::to_string((*fake)->port());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/harness/process.h"

namespace convoy::tests::harness {

class PythonFake {
 public:
  // `script` is relative to the repository top.
  static convoy::Result<std::unique_ptr<PythonFake>> Start(const std::string& script,
                                                           const std::vector<std::string>& args = {});
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace convoy::tests::harness
