#include "lib/platform/httpserver/handler_table.h"

#include <gtest/gtest.h>

#include <thread>

namespace convoy::httpserver {
namespace {

TEST(HandlerTableTest, ServesRegisteredPathsOnAListener) {
  HandlerTable table;
  ASSERT_FALSE(table.Handle("/x/y", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " " + req.get_param_value("k"), "text/plain");
  }));
  auto dup = table.Handle("/x/y", nullptr);
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup.Text(), "http: multiple registrations for /x/y");
  EXPECT_EQ(table.Paths(), std::vector<std::string>{"/x/y"});

  httplib::Server srv;
  srv.Get("/own", [](const httplib::Request&, httplib::Response& res) { res.set_content("own", "text/plain"); });
  table.MountOn(srv);
  const int port = srv.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::jthread loop([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::yield();

  // Registered after mounting: the table is read per request.
  ASSERT_FALSE(table.Handle("/late", [](const httplib::Request&, httplib::Response& res) { res.status = 204; }));

  httplib::Client cli("127.0.0.1", port);
  auto r = cli.Get("/x/y?k=v");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "GET v");
  r = cli.Post("/x/y", "payload", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST ");
  r = cli.Get("/own");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "own");
  r = cli.Get("/late");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  r = cli.Get("/x/y/z");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  srv.stop();
}

}  // namespace
}  // namespace convoy::httpserver
