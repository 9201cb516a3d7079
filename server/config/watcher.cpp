#include "server/config/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "lib/logging/log.h"

namespace convoy::server::config {
namespace {

// What identifies one version of the file as seen through any symlink.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  int64_t mtimeNs = -1;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Wakes the worker to stop. Shared with the context callback, which may run
// on another thread at any time, even while the watcher is being destroyed.
struct StopSignal {
  Fd wake;
  std::atomic<bool> stopping{false};
  void fire() {
    stopping.store(true);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }
};

}  // namespace

struct ConfigWatcher::Impl {
  std::string path;
  std::string dir;
  std::string name;
  std::function<void()> handler;
  WatchOptions opts;
  Fd inotify;
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::atomic<uint64_t> reloads{0};
  DoneRegistration ctxReg;
  std::jthread worker;

  void fault(const std::string& what) {
    if (opts.OnFault) {
      opts.OnFault(what);
    } else {
      logging::Error("config watcher panic: %v, stack: %s", what, CaptureStack());
    }
  }

  void runHandler() {
    // Counted before the handler runs: whoever sees what the handler publishes
    // also sees the count that goes with it.
    reloads.fetch_add(1);
    try {
      handler();
    } catch (const std::exception& e) {
      fault(e.what());
    } catch (...) {
      fault("unknown fault");
    }
  }

  void loop() {
    FileStamp last = stampOf(path);
    bool pending = false;
    bool namedEvent = false;
    for (;;) {
      struct pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {stop->wake.get(), POLLIN, 0}};
      int timeoutMs = pending ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(opts.Settle).count()) : -1;
      int rc = ::poll(fds, 2, timeoutMs);
      if (stop->stopping.load()) return;
      if (rc < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (rc == 0) {
        // Quiet for the settle time: the writer is done.
        pending = false;
        FileStamp now = stampOf(path);
        if (namedEvent || !(now == last)) {
          last = now;
          runHandler();
        }
        namedEvent = false;
        continue;
      }
      if (fds[0].revents & POLLIN) {
        if (drainEventsNamed()) namedEvent = true;
        pending = true;
      }
    }
  }

  // Reads the queued events; true when one of them named the file itself.
  // Other entries of the directory matter too (a symlinked file whose target
  // is swapped, as mounted config maps do), which the stamp comparison covers.
  bool drainEventsNamed() {
    alignas(struct inotify_event) char buf[16384];
    bool named = false;
    for (;;) {
      ssize_t n = ::read(inotify.get(), buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + ev->len;
        if (ev->len && name == ev->name) named = true;
      }
    }
    return named;
  }
};

ConfigWatcher::ConfigWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ConfigWatcher::~ConfigWatcher() { Stop(); }

void ConfigWatcher::Stop() {
  if (!impl_) return;
  impl_->ctxReg.Release();
  impl_->stop->fire();
  if (impl_->worker.joinable()) impl_->worker.join();
}

uint64_t ConfigWatcher::Reloads() const { return impl_->reloads.load(); }

Result<std::unique_ptr<ConfigWatcher>> Watch(const std::string& path, std::function<void()> handler,
                                             WatchOptions opts) {
  auto impl = std::make_unique<ConfigWatcher::Impl>();
  std::filesystem::path p(path);
  impl->path = path;
  impl->dir = p.has_parent_path() ? p.parent_path().string() : ".";
  impl->name = p.filename().string();
  impl->handler = std::move(handler);
  impl->opts = std::move(opts);
  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0) return Unexpected(Error::New(std::string("inotify init: ") + std::strerror(errno)));
  impl->inotify.reset(in);
  int ev = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ev < 0) return Unexpected(Error::New(std::string("eventfd: ") + std::strerror(errno)));
  impl->stop->wake.reset(ev);
  constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
  if (::inotify_add_watch(in, impl->dir.c_str(), kMask) < 0) {
    return Unexpected(Error::New("watch " + impl->dir + ": " + std::strerror(errno)));
  }
  ConfigWatcher::Impl* raw = impl.get();
  impl->ctxReg = impl->opts.Ctx.OnDone([stop = impl->stop] { stop->fire(); });
  impl->worker = std::jthread([raw] { raw->loop(); });
  return std::unique_ptr<ConfigWatcher>(new ConfigWatcher(std::move(impl)));
}

}  // namespace convoy::server::config
