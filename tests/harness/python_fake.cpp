#include "tests/harness/python_fake.h"

namespace convoy::tests::harness {

convoy::Result<std::unique_ptr<PythonFake>> PythonFake::Start(const std::string& script,
                                                              const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-u", std::string(CONVOY_SOURCE_DIR) + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess::Options po;
  po.captureStdout = true;
  po.env = {"PYTHONPATH=" + std::string(CONVOY_SOURCE_DIR) + "/tests/fakes"};
  auto proc = ChildProcess::Spawn(argv, po);
  if (!proc) return convoy::Unexpected(proc.error());
  auto fake = std::unique_ptr<PythonFake>(new PythonFake());
  fake->proc_ = std::move(*proc);
  while (auto line = fake->proc_->ReadLine(std::chrono::seconds(10))) {
    if (line->rfind("READY ", 0) == 0) {
      fake->port_ = std::stoi(line->substr(6));
      return fake;
    }
  }
  return convoy::Unexpected(convoy::Error::New("fake " + script + " did not become ready"));
}

}  // namespace convoy::tests::harness
