#include "tests/harness/s3rver.h"

#include <filesystem>
#include <vector>

namespace convoy::tests::harness {
namespace {

std::string script() { return std::string(CONVOY_SOURCE_DIR) + "/tests/node_modules/s3rver/bin/s3rver.js"; }

}  // namespace

bool S3rverInstalled() { return std::filesystem::exists(script()); }

convoy::Result<std::unique_ptr<S3rverServer>> S3rverServer::Start(const std::string& bucket,
                                                                  const std::string& serviceEndpoint) {
  auto srv = std::unique_ptr<S3rverServer>(new S3rverServer());
  std::filesystem::create_directories(srv->dir_.path() + "/data");
  // Port 0: the server picks a free port and names it in its readiness line.
  ChildProcess::Options po;
  po.captureStdout = true;
  po.stderrPath = srv->dir_.path() + "/stderr.log";
  std::vector<std::string> argv = {"node", script(), "-d", srv->dir_.path() + "/data", "-a", "127.0.0.1", "-p", "0",
                                   "--silent", "--configure-bucket", bucket};
  if (!serviceEndpoint.empty()) {
    argv.push_back("--service-endpoint");
    argv.push_back(serviceEndpoint);
  }
  auto proc = ChildProcess::Spawn(argv, po);
  if (!proc) return convoy::Unexpected(proc.error());
  srv->proc_ = std::move(*proc);
  const std::string marker = "S3rver listening on ";
  while (auto line = srv->proc_->ReadLine(std::chrono::seconds(20))) {
    if (auto at = line->find(marker); at != std::string::npos) {
      const std::string addr = line->substr(at + marker.size());
      srv->port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
      return srv;
    }
  }
  return convoy::Unexpected(convoy::Error::New("s3rver did not become ready"));
}

}  // namespace convoy::tests::harness
