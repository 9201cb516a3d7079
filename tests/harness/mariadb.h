// A MariaDB server of its own for integration tests: a fresh data directory
// in a temporary directory, the server on a free 127.0.0.1 port and a socket
// inside that directory; stopped and removed on destruction.
//
//   auto db = harness::MariaDBServer::Start();
//   ASSERT_TRUE(db) << db.error().Text();
//   ASSERT_FALSE((*db)->CreateDatabase("tasks"));
//   std::string dsn = (*db)->DSN("tasks");    // user:password@tcp(127.0.0.1:port)/tasks
#pragma once

#include <memory>
#include <string>

#include "tests/harness/process.h"

namespace convoy::tests::harness {

class MariaDBServer {
 public:
  static convoy::Result<std::unique_ptr<MariaDBServer>> Start();

  int port() const { return port_; }
  const std::string& socket() const { return socket_; }
  // The account tests connect with (full rights, password login).
  static constexpr const char* kUser = "convoy";
  static constexpr const char* kPassword = "convoy-test-pw";
  // A TCP connection string for the database ("" for none).
  std::string DSN(const std::string& db) const;
  // The same over the server's socket.
  std::string SocketDSN(const std::string& db) const;
  // Runs statements as the server's administrator through the command-line client.
  convoy::Error RunSQL(const std::string& sql) const;
  convoy::Error CreateDatabase(const std::string& name) const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::string socket_;
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace convoy::tests::harness
