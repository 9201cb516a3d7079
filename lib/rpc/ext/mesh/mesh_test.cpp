#include "lib/rpc/ext/mesh/mesh.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/basekit/metainfo.h"

namespace brisk::ext::mesh {
namespace {

using namespace std::chrono_literals;

TEST(Mesh, AddressesFromTheEnvironment) {
  const char* var = "CONVOY_TEST_MESH_ADDR";
  unsetenv(var);
  EXPECT_FALSE(getMeshAddress(var));
  setenv(var, "", 1);
  EXPECT_FALSE(getMeshAddress(var));
  setenv(var, "127.0.0.1:15001", 1);
  EXPECT_EQ(getMeshAddress(var), utils::NetAddr("tcp", "127.0.0.1:15001"));
  setenv(var, "localhost:15002", 1);
  auto named = getMeshAddress(var);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->Network(), "tcp");
  EXPECT_NE(named->String().find(":15002"), std::string::npos);
  setenv(var, "/var/run/trellis/ingress.sock", 1);
  EXPECT_EQ(getMeshAddress(var), utils::NetAddr("unix", "/var/run/trellis/ingress.sock"));
  unsetenv(var);
}

TEST(Mesh, DeadlineStop) {
  convoy::ManualClock clock;
  uint64_t nowUS = static_cast<uint64_t>(clock.Now().time_since_epoch().count()) / 1000;
  auto ctxWith = [](std::string remain, std::string start) {
    convoy::Context c = convoy::Background();
    if (!remain.empty()) c = basekit::metainfo::WithPersistentValue(c, kDDLRemainTime, remain);
    if (!start.empty()) c = basekit::metainfo::WithPersistentValue(c, kIngressStartTime, start);
    return c;
  };
  std::optional<utils::NetAddr> ingress = utils::NetAddr("tcp", "127.0.0.1:15001");
  retry::StopPolicy on;
  on.DDLStop = true;
  struct Case {
    const char* name;
    convoy::Context ctx;
    bool stop;
    std::string msg;
  };
  const Case cases[] = {
      {"remain 0, no start", ctxWith("0", ""), true, "ddl stop retry, ddlRemainUS=0"},
      {"used up", ctxWith("2000", std::to_string(nowUS - 3000)), true,
       "ddl stop retry, ddlRemainUS=2000, handledUS=3000"},
      {"time left", ctxWith("5000", std::to_string(nowUS - 3000)), false, ""},
      {"start after our clock", ctxWith("5000", std::to_string(nowUS + 10)), true,
       "ddl stop retry, ddlRemainUS=5000, handledUS=18446744073709551606"},
      {"no remain", ctxWith("", std::to_string(nowUS)), false, ""},
      {"remain not a number", ctxWith("x", std::to_string(nowUS)), false, ""},
      {"start 0", ctxWith("5", "0"), false, ""},
      {"no start", ctxWith("5", ""), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ddlStopAt(ingress, c.ctx, on, clock), std::make_pair(c.stop, c.msg));
  }
  EXPECT_FALSE(ddlStopAt(std::nullopt, ctxWith("0", ""), on, clock).first) << "no ingress proxy";
  EXPECT_FALSE(ddlStopAt(ingress, ctxWith("0", ""), retry::StopPolicy{}, clock).first) << "policy without the stop";
}

}  // namespace
}  // namespace brisk::ext::mesh
