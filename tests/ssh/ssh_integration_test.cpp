// The SSH and SFTP helpers against a real sshd on a loopback port, with a
// generated host key, user key and known-hosts file.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/foundation_log.h"
#include "common/ssh.h"
#include "tests/harness/process.h"

namespace convoy::common {
namespace {

namespace harness = convoy::tests::harness;
using namespace std::chrono_literals;

constexpr const char* kPassword = "Pw-that-must-not-leak-91";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool runQuiet(const std::vector<std::string>& argv) {
  auto proc = harness::ChildProcess::Spawn(argv, {.captureStdout = true, .stderrPath = "/dev/null", .env = {}});
  if (!proc) return false;
  while ((*proc)->Running()) std::this_thread::sleep_for(10ms);
  return true;
}

bool keygen(const std::string& path) {
  return runQuiet({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", path}) &&
         std::filesystem::exists(path + ".pub");
}

// sshd on 127.0.0.1 that accepts the current user with one public key.
class SshdFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists("/usr/sbin/sshd")) << "sshd is missing (scripts/setup.sh installs it)";
    if (::geteuid() == 0) {
      std::error_code ec;
      std::filesystem::create_directories("/run/sshd", ec);  // privilege separation directory
    }
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    user_ = pw->pw_name;

    ASSERT_TRUE(keygen(dir_.file("host_key")));
    ASSERT_TRUE(keygen(dir_.file("other_host_key")));
    ASSERT_TRUE(keygen(dir_.file("user_key")));
    ASSERT_TRUE(keygen(dir_.file("wrong_key")));
    harness::WriteFile(dir_.file("authorized_keys"), readFile(dir_.file("user_key.pub")));
    ::chmod(dir_.file("authorized_keys").c_str(), 0600);

    port_ = harness::FreePort();
    std::string hostEntry = "[127.0.0.1]:" + std::to_string(port_) + " ";
    harness::WriteFile(dir_.file("known_hosts"), hostEntry + readFile(dir_.file("host_key.pub")));
    harness::WriteFile(dir_.file("other_known_hosts"), hostEntry + readFile(dir_.file("other_host_key.pub")));
    harness::WriteFile(dir_.file("empty_known_hosts"), "");

    harness::WriteFile(dir_.file("sshd_config"),
                       "Port " + std::to_string(port_) +
                           "\n"
                           "ListenAddress 127.0.0.1\n"
                           "HostKey " + dir_.file("host_key") +
                           "\n"
                           "PidFile " + dir_.file("sshd.pid") +
                           "\n"
                           "AuthorizedKeysFile " + dir_.file("authorized_keys") +
                           "\n"
                           "PubkeyAuthentication yes\n"
                           "PasswordAuthentication no\n"
                           "KbdInteractiveAuthentication no\n"
                           "UsePAM no\n"
                           "StrictModes no\n"
                           "PermitRootLogin prohibit-password\n"
                           "Subsystem sftp internal-sftp\n"
                           "LogLevel ERROR\n");
    auto proc = harness::ChildProcess::Spawn(
        {"/usr/sbin/sshd", "-D", "-e", "-f", dir_.file("sshd_config")},
        {.captureStdout = false, .stderrPath = dir_.file("sshd.log"), .env = {}});
    ASSERT_TRUE(proc) << "sshd cannot start: " << proc.error().Text();
    sshd_ = std::move(*proc);
    ASSERT_TRUE(harness::WaitForPort(port_, 10s) && sshd_->Running())
        << "sshd cannot start: " << readFile(dir_.file("sshd.log"));

    prevSink_ = SetFoundationLogSink([this](FoundationLogLevel, std::string_view line) {
      std::lock_guard lock(logMu_);
      logs_.emplace_back(line);
    });
    sinkSet_ = true;
    opts_.KnownHostsFile = dir_.file("known_hosts");
  }

  void TearDown() override {
    if (sinkSet_) {
      SetFoundationLogSink(prevSink_);
      std::lock_guard lock(logMu_);
      for (const auto& line : logs_) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
    sshd_.reset();  // stops and reaps sshd
  }

  std::string port() const { return std::to_string(port_); }
  std::vector<std::string> Logs() {
    std::lock_guard lock(logMu_);
    return logs_;
  }

  harness::TempDir dir_;
  std::unique_ptr<harness::ChildProcess> sshd_;
  std::string user_;
  int port_ = 0;
  SSHOptions opts_;
  std::mutex logMu_;
  std::vector<std::string> logs_;
  FoundationLogSink prevSink_;
  bool sinkSet_ = false;
};

TEST_F(SshdFixture, RunsCommandsAndReportsTheirExitStatus) {
  auto client = SSHConnect(user_, kPassword, dir_.file("user_key"), "127.0.0.1", port(), opts_);
  ASSERT_TRUE(client.has_value()) << client.error().Text() << "\n" << readFile(dir_.file("sshd.log"));

  std::string marker = dir_.file("ran.txt");
  ASSERT_FALSE(SSHRunCommand(client->get(), "printf 'hello %s' \"$(whoami)\" > " + marker));
  EXPECT_EQ(readFile(marker), "hello " + user_);
  // Plenty of output on both streams must not stall the command.
  EXPECT_FALSE(SSHRunCommand(client->get(), "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"));

  Error err = SSHRunCommand(client->get(), "exit 3");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Process exited with status 3");

  EXPECT_EQ(SSHRunCommand(nullptr, "true"), ErrInvalidParameter);
  SSHClose(client->get());
  EXPECT_TRUE(SSHRunCommand(client->get(), "true"));  // closed: an error, not a crash
  SSHClose(nullptr);

  auto logs = Logs();
  std::string address = "127.0.0.1:" + port();
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "ssh connect begin, " + user_ + "  " + dir_.file("user_key") + " " + address),
            logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "ssh run command failed, exit 3 err=Process exited with status 3"),
            logs.end());
}

TEST_F(SshdFixture, SendsFilesWithTheirModeAndTruncatesOldContent) {
  auto sftp = SftpConnect(user_, "", dir_.file("user_key"), "127.0.0.1", port(), opts_);
  ASSERT_TRUE(sftp.has_value()) << sftp.error().Text();

  std::string big(200000, '\0');
  std::mt19937 gen(7);
  for (char& c : big) c = static_cast<char>(gen());
  harness::WriteFile(dir_.file("local.bin"), big);
  std::string remote = dir_.file("remote.bin");
  ASSERT_FALSE(SftpSendFile(sftp->get(), dir_.file("local.bin"), remote, 0750));
  EXPECT_EQ(readFile(remote), big);
  struct stat st {};
  ASSERT_EQ(::stat(remote.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  harness::WriteFile(dir_.file("small.txt"), "short");
  ASSERT_FALSE(SftpSendFile(sftp->get(), dir_.file("small.txt"), remote, 0600));
  EXPECT_EQ(readFile(remote), "short");
  ASSERT_EQ(::stat(remote.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  EXPECT_TRUE(SftpSendFile(sftp->get(), dir_.file("missing.bin"), remote, 0644));
  EXPECT_TRUE(SftpSendFile(sftp->get(), dir_.file("small.txt"), dir_.file("no/such/dir/x"), 0644));
  EXPECT_EQ(SftpSendFile(nullptr, dir_.file("small.txt"), remote, 0644), ErrInvalidParameter);
  SftpClose(sftp->get());
  SftpClose(nullptr);
}

TEST_F(SshdFixture, RefusesUnknownOrChangedHostKeysAndWrongCredentials) {
  struct Case {
    const char* name;
    std::string knownHosts;
    std::string keyFile;
    std::string password;
    const char* why;
  };
  const Case cases[] = {
      {"host not in known hosts", dir_.file("empty_known_hosts"), dir_.file("user_key"), "", "host key is unknown"},
      {"host key changed", dir_.file("other_known_hosts"), dir_.file("user_key"), "", "host key mismatch"},
      {"known hosts file missing", dir_.file("nowhere/known_hosts"), dir_.file("user_key"), "", "host key is unknown"},
      {"key not authorized", dir_.file("known_hosts"), dir_.file("wrong_key"), "", "public key authentication refused"},
      {"key file missing", dir_.file("known_hosts"), dir_.file("missing_key"), "", "read key file"},
      {"key file unreadable as a key", dir_.file("known_hosts"), dir_.file("authorized_keys"), "", "parse key file"},
      {"password refused", dir_.file("known_hosts"), "", kPassword, "password authentication refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSHOptions opts;
    opts.KnownHostsFile = c.knownHosts;
    auto ssh = SSHConnect(user_, c.password, c.keyFile, "127.0.0.1", port(), opts);
    ASSERT_FALSE(ssh.has_value());
    EXPECT_NE(ssh.error().Text().find(c.why), std::string::npos) << ssh.error().Text();
    auto sftp = SftpConnect(user_, c.password, c.keyFile, "127.0.0.1", port(), opts);
    ASSERT_FALSE(sftp.has_value());
    EXPECT_NE(sftp.error().Text().find(c.why), std::string::npos) << sftp.error().Text();
  }
  // The process-wide setting is used when the call names no file.
  SetSSHKnownHostsFile(dir_.file("empty_known_hosts"));
  EXPECT_FALSE(SSHConnect(user_, "", dir_.file("user_key"), "127.0.0.1", port()).has_value());
  SetSSHKnownHostsFile(dir_.file("known_hosts"));
  EXPECT_TRUE(SSHConnect(user_, "", dir_.file("user_key"), "127.0.0.1", port()).has_value());
  SetSSHKnownHostsFile("");
}

TEST(SshConnectTest, UnreachablePortFailsWithinTheTimeout) {
  SSHOptions opts;
  opts.ConnectTimeout = 2s;
  auto start = std::chrono::steady_clock::now();
  auto r = SSHConnect("nobody", "", "", "127.0.0.1", std::to_string(harness::FreePort()), opts);
  EXPECT_FALSE(r.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(Is(SSHConnect("nobody", "", "", "127.0.0.1", "99999").error(), ErrInvalidParameter));
}

}  // namespace
}  // namespace convoy::common
