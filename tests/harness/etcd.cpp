#include "tests/harness/etcd.h"

#include <thread>

#include "lib/platform/http/body.h"
#include "lib/platform/http/client.h"

namespace convoy::tests::harness {

convoy::Result<std::unique_ptr<EtcdServer>> EtcdServer::Start() {
  auto srv = std::unique_ptr<EtcdServer>(new EtcdServer());
  for (int attempt = 0; attempt < 3; ++attempt) {
    int client = FreePort(), peer = FreePort();
    const std::string cu = "http://127.0.0.1:" + std::to_string(client);
    const std::string pu = "http://127.0.0.1:" + std::to_string(peer);
    ChildProcess::Options po;
    po.stderrPath = srv->dir_.path() + "/etcd.log";
    auto proc = ChildProcess::Spawn({"etcd", "--name", "t", "--data-dir", srv->dir_.path() + "/data",
                                     "--listen-client-urls", cu, "--advertise-client-urls", cu,
                                     "--listen-peer-urls", pu, "--initial-advertise-peer-urls", pu,
                                     "--initial-cluster", "t=" + pu, "--enable-v2=true"},
                                    po);
    if (!proc) return convoy::Unexpected(proc.error());
    srv->proc_ = std::move(*proc);
    srv->port_ = client;
    // Ready once a key can be written (the member has elected itself).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && srv->proc_->Running()) {
      if (!srv->Put("_ready", "1")) return srv;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    srv->proc_.reset();
  }
  return convoy::Unexpected(convoy::Error::New("etcd did not become ready (is etcd-server installed?)"));
}

convoy::Error EtcdServer::Put(const std::string& key, const std::string& value) {
  static convoy::http::Client client;
  convoy::http::Request req;
  req.method = "PUT";
  req.url = "http://" + Addr() + "/v2/keys/" + key;
  std::string body = "value=" + value;
  req.header.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = std::make_unique<convoy::http::StringReader>(body);
  req.contentLength = static_cast<int64_t>(body.size());
  auto [ctx, cancel] = convoy::WithTimeout(convoy::Background(), std::chrono::seconds(2));
  auto resp = client.Do(ctx, std::move(req));
  if (!resp) return resp.error();
  auto text = convoy::http::ReadAll(*(*resp)->Body);
  int status = (*resp)->StatusCode;
  if (status != 200 && status != 201) return convoy::Error::New("etcd put: status " + std::to_string(status));
  return {};
}

}  // namespace convoy::tests::harness
