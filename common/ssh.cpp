#include "common/ssh.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "common/errors.h"
#include "common/foundation_log.h"
#include "lib/platform/format.h"

namespace convoy::common {

namespace {

std::mutex& settingMutex() {
  static std::mutex mu;
  return mu;
}

std::string& knownHostsSetting() {
  static std::string path;
  return path;
}

struct SessionFree {
  void operator()(ssh_session s) const {
    if (ssh_is_connected(s)) ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree>;

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

struct ChannelFree {
  void operator()(ssh_channel c) const {
    if (ssh_channel_is_open(c)) ssh_channel_close(c);
    ssh_channel_free(c);
  }
};
using ChannelPtr = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelFree>;

struct SftpFree {
  void operator()(sftp_session s) const { sftp_free(s); }
};
using SftpPtr = std::unique_ptr<std::remove_pointer_t<sftp_session>, SftpFree>;

struct SftpFileClose {
  void operator()(sftp_file f) const { sftp_close(f); }
};
using SftpFilePtr = std::unique_ptr<std::remove_pointer_t<sftp_file>, SftpFileClose>;

std::string sessionError(ssh_session s) { return ssh_get_error(s); }

std::string knownHostsFor(const SSHOptions& options) {
  if (!options.KnownHostsFile.empty()) return options.KnownHostsFile;
  return SSHKnownHostsFile();
}

// The host key must be listed for this host (and port) in the known-hosts file.
Error verifyHostKey(ssh_session s) {
  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
      return {};
    case SSH_KNOWN_HOSTS_CHANGED:
      return Error::New("host key mismatch: the server's key differs from the known one");
    case SSH_KNOWN_HOSTS_OTHER:
      return Error::New("host key mismatch: the server offers a key of another type than the known one");
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
      return Error::New("host key is unknown");
    default:
      return Error::New("host key check failed: " + sessionError(s));
  }
}

Error authenticate(ssh_session s, const std::string& password, const std::string& keyFile) {
  if (!keyFile.empty()) {
    std::ifstream probe(keyFile);
    if (!probe) return Error::New(Sprintf("read key file %s: %s", keyFile, std::strerror(errno)));
    ssh_key raw = nullptr;
    if (ssh_pki_import_privkey_file(keyFile.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK) {
      return Error::New(Sprintf("parse key file %s failed", keyFile));
    }
    KeyPtr key(raw);
    int rc = ssh_userauth_publickey(s, nullptr, key.get());
    if (rc != SSH_AUTH_SUCCESS) return Error::New("public key authentication refused");
    return {};
  }
  int rc = ssh_userauth_password(s, nullptr, password.c_str());
  if (rc != SSH_AUTH_SUCCESS) return Error::New("password authentication refused");
  return {};
}

// Makes, connects and authenticates a session; logs as the connect helpers do.
Result<SessionPtr> openSession(const std::string& user, const std::string& password, const std::string& keyFile,
                               const std::string& host, const std::string& port, const SSHOptions& options) {
  std::string address = host + ":" + port;
  SessionPtr s(ssh_new());
  if (!s) return Unexpected(Error::New("ssh: cannot allocate a session"));

  int portNum = 0;
  try {
    size_t used = 0;
    portNum = std::stoi(port, &used);
    if (used != port.size() || portNum <= 0 || portNum > 65535) throw std::out_of_range(port);
  } catch (const std::exception&) {
    return Unexpected(Wrap(ErrInvalidParameter, Sprintf("invalid port %q", port)));
  }
  long timeoutSec = std::max<long>(1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(options.ConnectTimeout).count()));
  int no = 0;
  std::string knownHosts = knownHostsFor(options);
  if (ssh_options_set(s.get(), SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
      ssh_options_set(s.get(), SSH_OPTIONS_PORT, &portNum) != SSH_OK ||
      ssh_options_set(s.get(), SSH_OPTIONS_USER, user.c_str()) != SSH_OK ||
      ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &timeoutSec) != SSH_OK ||
      ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      (!knownHosts.empty() && ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str()) != SSH_OK) ||
      ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK) {
    return Unexpected(Error::New("ssh: set options: " + sessionError(s.get())));
  }
  if (ssh_connect(s.get()) != SSH_OK) return Unexpected(Error::New("dial tcp " + address + ": " + sessionError(s.get())));
  if (int fd = ssh_get_fd(s.get()); fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  CONVOY_TRY(verifyHostKey(s.get()));
  CONVOY_TRY(authenticate(s.get(), password, keyFile));
  return s;
}

Error readUntilEof(ssh_channel ch) {
  std::array<char, 16384> buf{};
  for (;;) {
    int out = ssh_channel_read_nonblocking(ch, buf.data(), buf.size(), 0);
    int err = ssh_channel_read_nonblocking(ch, buf.data(), buf.size(), 1);
    if (out == SSH_ERROR || err == SSH_ERROR) return Error::New("read from channel failed");
    if (out > 0 || err > 0) continue;
    if (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) return {};
    if (ssh_channel_poll_timeout(ch, 100, 0) == SSH_ERROR) return Error::New("poll channel failed");
  }
}

}  // namespace

struct SSHClient::Impl {
  SessionPtr session;
  std::string address;
};

struct SftpClient::Impl {
  SessionPtr session;
  SftpPtr sftp;
  std::string user, host, port;
};

SSHClient::SSHClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SSHClient::~SSHClient() = default;
SftpClient::SftpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SftpClient::~SftpClient() {
  // The SFTP session goes before the connection it runs over.
  if (impl_) impl_->sftp.reset();
}

void SetSSHKnownHostsFile(std::string path) {
  std::lock_guard lock(settingMutex());
  knownHostsSetting() = std::move(path);
}

std::string SSHKnownHostsFile() {
  std::lock_guard lock(settingMutex());
  return knownHostsSetting();
}

Result<std::unique_ptr<SSHClient>> SSHConnect(const std::string& user, const std::string& password,
                                              const std::string& keyFile, const std::string& host,
                                              const std::string& port, const SSHOptions& options) {
  std::string address = host + ":" + port;
  foundationLog(FoundationLogLevel::Info, "ssh connect begin, %s %s %s %s", user, "", keyFile, address);
  Result<SessionPtr> s = openSession(user, password, keyFile, host, port, options);
  if (!s) {
    foundationLog(FoundationLogLevel::Error, "ssh connect %s failed, err=%s", address, s.error());
    return Unexpected(s.error());
  }
  foundationLog(FoundationLogLevel::Info, "ssh connect ok, %s %s %s %s", user, "", keyFile, address);
  auto impl = std::make_unique<SSHClient::Impl>();
  impl->session = std::move(*s);
  impl->address = address;
  return std::make_unique<SSHClient>(std::move(impl));
}

Error SSHRunCommand(SSHClient* client, const std::string& command) {
  if (client == nullptr || !client->impl().session) return ErrInvalidParameter;
  ssh_session s = client->impl().session.get();
  Error err = [&]() -> Error {
    ChannelPtr ch(ssh_channel_new(s));
    if (!ch) return Error::New("new channel failed: " + sessionError(s));
    if (ssh_channel_open_session(ch.get()) != SSH_OK) return Error::New("open session failed: " + sessionError(s));
    if (ssh_channel_request_exec(ch.get(), command.c_str()) != SSH_OK) {
      return Error::New("start command failed: " + sessionError(s));
    }
    CONVOY_TRY(readUntilEof(ch.get()));
    int status = ssh_channel_get_exit_status(ch.get());
    if (status == -1) return Error::New("remote command exited without exit status or exit signal");
    if (status != 0) return Error::New(Sprintf("Process exited with status %d", status));
    return {};
  }();
  if (err) {
    foundationLog(FoundationLogLevel::Error, "ssh run command failed, %s err=%s", command, err);
    return err;
  }
  foundationLog(FoundationLogLevel::Info, "ssh run command ok, %s", command);
  return {};
}

void SSHClose(SSHClient* client) {
  if (client == nullptr) return;
  client->impl().session.reset();
}

Result<std::unique_ptr<SftpClient>> SftpConnect(const std::string& user, const std::string& password,
                                                const std::string& keyFile, const std::string& host,
                                                const std::string& port, const SSHOptions& options) {
  foundationLog(FoundationLogLevel::Info, "sftp connect begin, user: %s, host: %s, port: %s", user, host, port);
  Result<SessionPtr> s = openSession(user, password, keyFile, host, port, options);
  if (!s) {
    foundationLog(FoundationLogLevel::Error, "sftp connect failed, user: %s, host: %s, port: %s, err: %s", user, host,
                  port, s.error());
    return Unexpected(s.error());
  }
  SftpPtr sftp(sftp_new(s->get()));
  if (!sftp || sftp_init(sftp.get()) != SSH_OK) {
    Error err = Error::New("start sftp failed: " + sessionError(s->get()));
    foundationLog(FoundationLogLevel::Error, "sftp connect failed, user: %s, host: %s, port: %s, err: %s", user, host,
                  port, err);
    return Unexpected(err);
  }
  foundationLog(FoundationLogLevel::Info, "sftp connect ok, user: %s, host: %s, port: %s", user, host, port);
  auto impl = std::make_unique<SftpClient::Impl>();
  impl->session = std::move(*s);
  impl->sftp = std::move(sftp);
  impl->user = user;
  impl->host = host;
  impl->port = port;
  return std::make_unique<SftpClient>(std::move(impl));
}

Error SftpSendFile(SftpClient* client, const std::string& local, const std::string& remote, uint32_t mode) {
  if (client == nullptr || !client->impl().sftp) return ErrInvalidParameter;
  sftp_session sftp = client->impl().sftp.get();
  auto fail = [&](const std::string& step, Error err) {
    foundationLog(FoundationLogLevel::Error, "sftp send file %s to %s, %s failed, err: %s", local, remote, step, err);
    return err;
  };
  foundationLog(FoundationLogLevel::Info, "sftp send file %s to %s begin", local, remote);
  std::ifstream in(local, std::ios::binary);
  if (!in) return fail("open local file", Error::New(Sprintf("open %s: %s", local, std::strerror(errno))));
  // Private while the content is written; the wanted mode is set at the end.
  SftpFilePtr out(sftp_open(sftp, remote.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  if (!out) return fail("create remote file", Error::New(Sprintf("sftp error %d", sftp_get_error(sftp))));
  std::array<char, 32768> buf{};
  while (in) {
    in.read(buf.data(), buf.size());
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    const char* p = buf.data();
    while (n > 0) {
      ssize_t w = sftp_write(out.get(), p, static_cast<size_t>(n));
      if (w <= 0) return fail("write remote file", Error::New(Sprintf("sftp error %d", sftp_get_error(sftp))));
      p += w;
      n -= w;
    }
  }
  if (in.bad()) return fail("read local file", Error::New(Sprintf("read %s failed", local)));
  if (sftp_close(out.release()) != SSH_OK) {
    return fail("close remote file", Error::New(Sprintf("sftp error %d", sftp_get_error(sftp))));
  }
  if (sftp_chmod(sftp, remote.c_str(), mode) != SSH_OK) {
    return fail("chmod remote file", Error::New(Sprintf("sftp error %d", sftp_get_error(sftp))));
  }
  foundationLog(FoundationLogLevel::Info, "sftp send file %s to %s end", local, remote);
  return {};
}

void SftpClose(SftpClient* client) {
  if (client == nullptr) return;
  client->impl().sftp.reset();
  client->impl().session.reset();
}

}  // namespace convoy::common
