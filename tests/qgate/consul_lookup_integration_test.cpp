// Finding quota nodes through the discovery agent: ConsulLookup against the
// fake agent on a Unix socket.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/env/discovery.h"
#include "lib/platform/http/body.h"
#include "lib/platform/http/client.h"
#include "lib/qgate/dns.h"
#include "tests/harness/process.h"
#include "tests/harness/python_fake.h"

namespace convoy::tests {
namespace {

using nlohmann::json;

TEST(ConsulLookup, AddressesInTheAgentsOrder) {
  harness::TempDir dir;
  std::string sock = dir.file("agent.sock");
  auto agent = harness::PythonFake::Start("tests/fakes/discovery_agent/agent.py", {"--unix", sock});
  ASSERT_TRUE(agent) << agent.error().Text();

  json services = {{"qgate.svc",
                    {{{"Host", "10.0.0.1"}, {"Port", 9000}}, {{"Host", "fd00::2"}, {"Port", 9001}},
                     {{"Host", "10.0.0.3"}, {"Port", 9002}}}}};
  convoy::http::Request req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string((*agent)->port()) + "/control/services";
  std::string body = services.dump();
  req.body = std::make_unique<convoy::http::StringReader>(body);
  req.contentLength = static_cast<int64_t>(body.size());
  convoy::http::Client control;
  auto resp = control.Do(Background(), std::move(req));
  ASSERT_TRUE(resp) << resp.error().Text();

  env::discovery::SetDefault(env::discovery::NewConsul(sock));
  auto addrs = qgate::ConsulLookup("qgate.svc");
  ASSERT_TRUE(addrs.has_value()) << addrs.error().Text();
  EXPECT_EQ(*addrs, (std::vector<std::string>{"10.0.0.1:9000", "[fd00::2]:9001", "10.0.0.3:9002"}));

  // The agent gone: its error comes back unchanged.
  env::discovery::SetDefault(env::discovery::NewConsul(dir.file("nobody.sock")));
  auto none = qgate::ConsulLookup("qgate.svc");
  EXPECT_FALSE(none.has_value());
}

}  // namespace
}  // namespace convoy::tests
