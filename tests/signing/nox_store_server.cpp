#include "tests/signing/nox_store_server.h"

#include "lib/platform/context.h"
#include "lib/platform/http/client.h"

namespace convoy::tests {
namespace {

Error control(int port, const std::string& method, const std::string& body) {
  http::Client client;
  http::Request req;
  req.method = method;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/__fault";
  if (!body.empty()) {
    req.header.Set("Content-Type", "application/json");
    req.contentLength = static_cast<int64_t>(body.size());
    req.body = std::make_unique<http::StringReader>(body);
  }
  auto resp = client.Do(Background(), std::move(req));
  if (!resp) return resp.error();
  if ((*resp)->StatusCode != 204) return Error::New("nox store control: " + (*resp)->Status);
  return {};
}

}  // namespace

Result<std::unique_ptr<NoxStoreServer>> NoxStoreServer::Start(const Options& opts) {
  std::vector<std::string> args = {"--region", opts.region, "--max-skew", std::to_string(opts.maxSkewSeconds)};
  for (const auto& k : opts.v4Keys) args.insert(args.end(), {"--v4-key", k.accessKey + ":" + k.secret + ":" + k.token});
  for (const auto& k : opts.s3Keys) args.insert(args.end(), {"--s3-key", k.accessKey + ":" + k.secret + ":" + k.token});
  for (const auto& b : opts.buckets) {
    args.insert(args.end(), {b.hns ? "--hns-bucket" : "--bucket", b.v1Key.empty() ? b.name : b.name + "=" + b.v1Key});
  }
  if (opts.sink) args.push_back("--sink");
  auto fake = harness::PythonFake::Start("tests/fakes/nox_store/nox_store.py", args);
  if (!fake) return Unexpected(fake.error());
  auto s = std::unique_ptr<NoxStoreServer>(new NoxStoreServer());
  s->opts_ = opts;
  s->fake_ = std::move(*fake);
  return s;
}

Error NoxStoreServer::ArmFault(const std::string& json) { return control(port(), "POST", json); }
Error NoxStoreServer::ClearFaults() { return control(port(), "DELETE", ""); }

}  // namespace convoy::tests
