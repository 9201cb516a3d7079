#include "tests/harness/mariadb.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace convoy::tests::harness {
namespace {

// Runs a program to its end with its output in a log file; the log's tail on failure.
convoy::Error runToEnd(const std::vector<std::string>& argv, const std::string& logPath) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return convoy::Error::New("spawn " + argv[0] + " failed");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::ifstream in(logPath);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string log = ss.str();
  if (log.size() > 2000) log = log.substr(log.size() - 2000);
  return convoy::Error::New(argv[0] + " failed: " + log);
}

}  // namespace

convoy::Result<std::unique_ptr<MariaDBServer>> MariaDBServer::Start() {
  std::unique_ptr<MariaDBServer> s(new MariaDBServer());
  std::string data = s->dir_.file("data");
  s->socket_ = s->dir_.file("mysqld.sock");
  std::string log = s->dir_.file("install.log");
  // A temporary directory of its own: servers of concurrent tests would
  // otherwise share /tmp for their temporary tables.
  std::string tmp = s->dir_.file("tmp");
  if (::mkdir(tmp.c_str(), 0700) != 0) return convoy::Unexpected(convoy::Error::New("mkdir " + tmp + " failed"));
  std::vector<std::string> install = {"mariadb-install-db", "--no-defaults", "--auth-root-authentication-method=normal",
                                      "--datadir=" + data, "--skip-test-db", "--tmpdir=" + tmp};
  if (::geteuid() == 0) install.push_back("--user=root");
  CONVOY_TRY(runToEnd(install, log));

  std::string binlog = s->dir_.file("server.log");
  for (int attempt = 0; attempt < 3; ++attempt) {
    s->port_ = FreePort();
    std::vector<std::string> argv = {"/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + data,
                                     "--port=" + std::to_string(s->port_), "--bind-address=127.0.0.1",
                                     "--socket=" + s->socket_, "--pid-file=" + s->dir_.file("mysqld.pid"),
                                     "--skip-log-bin", "--innodb-buffer-pool-size=32M",
                                     "--log-error=" + binlog, "--character-set-server=utf8mb4", "--open-files-limit=4096", "--tmpdir=" + tmp};
    if (::geteuid() == 0) argv.push_back("--user=root");
    CONVOY_ASSIGN_OR_RETURN(s->proc_, ChildProcess::Spawn(argv));
    if (WaitForPort(s->port_, std::chrono::seconds(60))) break;
    s->proc_.reset();
    if (attempt == 2) return convoy::Unexpected(convoy::Error::New("mariadbd did not start (see " + binlog + ")"));
  }
  // Socket ready too: the client waits for it via the administrator login.
  std::string grant = std::string("CREATE USER '") + kUser + "'@'%' IDENTIFIED BY '" + kPassword + "'; GRANT ALL ON *.* TO '" +
                      kUser + "'@'%'; FLUSH PRIVILEGES;";
  CONVOY_TRY(s->RunSQL(grant));
  return s;
}

std::string MariaDBServer::DSN(const std::string& db) const {
  return std::string(kUser) + ":" + kPassword + "@tcp(127.0.0.1:" + std::to_string(port_) + ")/" + db;
}

std::string MariaDBServer::SocketDSN(const std::string& db) const {
  return std::string(kUser) + ":" + kPassword + "@unix(" + socket_ + ")/" + db;
}

convoy::Error MariaDBServer::RunSQL(const std::string& sql) const {
  return runToEnd({"mariadb", "--no-defaults", "--protocol=socket", "-S", socket_, "-uroot", "-e", sql},
                  dir_.file("client.log"));
}

convoy::Error MariaDBServer::CreateDatabase(const std::string& name) const {
  return RunSQL("CREATE DATABASE IF NOT EXISTS `" + name + "` DEFAULT CHARACTER SET utf8mb4");
}

}  // namespace convoy::tests::harness
