// Remote commands and file copies over SSH, as the import tool deploys its
// executors. The server's host key must be in the known-hosts file (the
// user's standard one unless a setting points elsewhere); a key file, when
// given, authenticates, else the password. The password is never logged.
//
//   CONVOY_ASSIGN_OR_RETURN(auto ssh, SSHConnect("root", "", "/root/.ssh/id_ed25519", host, "22"));
//   CONVOY_TRY(SSHRunCommand(ssh.get(), "mkdir -p /opt/convoy"));
//   CONVOY_ASSIGN_OR_RETURN(auto sftp, SftpConnect("root", "", keyFile, host, "22"));
//   CONVOY_TRY(SftpSendFile(sftp.get(), "executor", "/opt/convoy/executor", 0755));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace convoy::common {

struct SSHOptions {
  // Known-hosts file; empty: the process-wide setting (SetSSHKnownHostsFile),
  // and when that is empty too, the user's ~/.ssh/known_hosts.
  std::string KnownHostsFile;
  Duration ConnectTimeout = std::chrono::seconds(30);
};

// Process-wide known-hosts setting ("" = the user's standard file).
void SetSSHKnownHostsFile(std::string path);
std::string SSHKnownHostsFile();

// An SSH connection; closed when destroyed.
class SSHClient {
 public:
  struct Impl;
  explicit SSHClient(std::unique_ptr<Impl> impl);
  ~SSHClient();
  SSHClient(const SSHClient&) = delete;
  SSHClient& operator=(const SSHClient&) = delete;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// An SFTP session with its own SSH connection; closed when destroyed.
class SftpClient {
 public:
  struct Impl;
  explicit SftpClient(std::unique_ptr<Impl> impl);
  ~SftpClient();
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Connects to host:port as `user` and checks the host key.
Result<std::unique_ptr<SSHClient>> SSHConnect(const std::string& user, const std::string& password,
                                              const std::string& keyFile, const std::string& host,
                                              const std::string& port, const SSHOptions& options = {});
// Runs a command line on the remote shell and waits until it ends; a non-zero
// exit status is an error. A null client is ErrInvalidParameter.
Error SSHRunCommand(SSHClient* client, const std::string& command);
// Closes the connection; does nothing for a null client. The client object
// still owns its memory (freed with the unique_ptr).
void SSHClose(SSHClient* client);

// Connects as SSHConnect does and starts SFTP over the connection.
Result<std::unique_ptr<SftpClient>> SftpConnect(const std::string& user, const std::string& password,
                                                const std::string& keyFile, const std::string& host,
                                                const std::string& port, const SSHOptions& options = {});
// Copies a local file to `remote` (created or truncated) and sets its mode.
Error SftpSendFile(SftpClient* client, const std::string& local, const std::string& remote, uint32_t mode);
void SftpClose(SftpClient* client);

}  // namespace convoy::common
