#include "server/config/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/platform/snapshot.h"
#include "server/config/edition.h"
#include "server/config/filepath.h"

namespace convoy::server::config {
namespace {

Snapshot<Config>& published() {
  static Snapshot<Config> cfg;
  return cfg;
}

Error errnoError(const std::string& what, int err) { return Error::New(what + ": " + std::strerror(err)); }

}  // namespace

std::shared_ptr<const Config> CurrentConfig() { return published().Load(); }

void SetCurrentConfig(Config cfg) { published().Store(std::move(cfg)); }

Result<Config> LoadConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    return Unexpected(Wrap(errnoError("open " + path, err), "read server config failed"));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    Error cause = Error::New("read " + path + ": I/O error");
    return Unexpected(Wrap(cause, "read server config failed"));
  }
  auto cfg = ParseConfigYAML(buf.str());
  if (!cfg) return Unexpected(Wrap(cfg.error(), "unmarshal server config failed"));
  return cfg;
}

Error ReadConfig(const std::string& path, Edition edition, const PrintFunc& print) {
  CONVOY_ASSIGN_OR_RETURN(Config cfg, LoadConfig(path));
  SetConfigWithDefaults(cfg, edition, print);
  if (edition == Edition::kTool) CONVOY_TRY(CheckToolConfig(cfg));
  SetCurrentConfig(std::move(cfg));
  return {};
}

Error ReadConfig(const std::string& path) { return ReadConfig(path, BuildEdition()); }

std::string GetRunningConfigPath(std::string_view workDir) { return GetRunningConfigPath(workDir, BuildEdition()); }

Error ImportConfig(std::string& path, const ConfigCheck& check) { return ImportConfig(path, check, BuildEdition()); }

std::string GetRunningConfigPath(std::string_view workDir, Edition edition) {
  if (edition == Edition::kTool) return JoinPath({workDir, ".inner", ".server.yaml"});
  return JoinPath({workDir, "conf", "server.yaml"});
}

Error WritePrivateFile(const std::string& path, std::string_view content) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // Written beside the target and renamed over it, so a crash leaves either the
  // old file or the new one, never an empty or half-written configuration.
  // O_EXCL|O_NOFOLLOW: a link planted at the temporary name is never followed.
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError("open " + tmp, errno);
  Error err;
  if (::fchmod(fd, 0600) != 0) err = errnoError("chmod " + tmp, errno);
  size_t off = 0;
  while (!err && off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errnoError("write " + tmp, errno);
      break;
    }
    off += static_cast<size_t>(n);
  }
  if (!err && ::fsync(fd) != 0) err = errnoError("fsync " + tmp, errno);
  if (::close(fd) != 0 && !err) err = errnoError("close " + tmp, errno);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errnoError("rename " + tmp, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // The rename itself is durable only once the directory is synced.
  int dfd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Error ImportConfig(std::string& path, const ConfigCheck& check, Edition edition) {
  CONVOY_ASSIGN_OR_RETURN(Config cfg, LoadConfig(path));
  if (check) CONVOY_TRY(check(cfg));
  std::string running = GetRunningConfigPath(cfg.WorkDir, edition);
  CONVOY_TRY(WritePrivateFile(running, ConfigToYAML(cfg)));
  path = running;
  return {};
}

}  // namespace convoy::server::config
