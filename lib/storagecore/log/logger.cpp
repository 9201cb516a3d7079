#include "lib/storagecore/log/logger.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace storagecore::log {

namespace {

class stderrWriter : public Writer {
 public:
  convoy::Error Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return convoy::Errorf("write stderr: %s", std::string_view(strerror(errno)));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
};

// Line buffers are reused per thread; a writer that logs from inside a write
// gets a fresh buffer rather than the one being written.
struct LineBuffer {
  std::string buf;
  bool busy = false;
};
thread_local LineBuffer tlsLine;

class bufferLease {
 public:
  bufferLease() {
    if (!tlsLine.busy) {
      tlsLine.busy = true;
      owned_ = true;
      buf_ = &tlsLine.buf;
      buf_->clear();
    } else {
      buf_ = &spare_;
    }
  }
  ~bufferLease() {
    if (owned_) {
      if (buf_->capacity() > 64 * 1024) std::string().swap(*buf_);
      tlsLine.busy = false;
    }
  }
  std::string& buf() { return *buf_; }

 private:
  std::string spare_;
  std::string* buf_;
  bool owned_ = false;
};

std::shared_ptr<Logger>& defaultSlot() {
  static std::shared_ptr<Logger> logger;
  return logger;
}
std::once_flag defaultOnce;

}  // namespace

std::shared_ptr<Writer> StderrWriter() { return std::make_shared<stderrWriter>(); }

Option WithPrefix(std::string prefix) {
  return [prefix = std::move(prefix)](Op& op) { op.Prefix = prefix; };
}
Option WithCallDepth(int depth) {
  return [depth](Op& op) { op.CallDepth = depth; };
}
Option WithClock(convoy::Clock* clock) {
  return [clock](Op& op) { op.Clock = clock; };
}

void appendItoa(std::string& buf, int64_t n, int width) {
  char b[32];
  int bp = 31;
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  while (u >= 10 || width > 1) {
    width--;
    uint64_t q = u / 10;
    b[bp--] = static_cast<char>('0' + (u - q * 10));
    u = q;
    if (bp < 2) break;  // the scratch area bounds the width
  }
  b[bp] = static_cast<char>('0' + u);
  if (n < 0) b[--bp] = '-';
  buf.append(b + bp, static_cast<size_t>(32 - bp));
}

Logger::Logger(std::shared_ptr<Writer> w, Op op)
    : prefix_(std::move(op.Prefix)),
      level_(static_cast<int32_t>(LevelInfo)),
      calldepth_(op.CallDepth == 0 ? 3 : op.CallDepth),
      writer_(std::move(w)),
      clock_(op.Clock != nullptr ? op.Clock : &convoy::RealClock()) {}

void Logger::SetOutputLevel(Level level) {
  int64_t v = level;
  if (v > 5) v = 5;
  if (v < INT32_MIN) v = INT32_MIN;
  level_.store(static_cast<int32_t>(v), std::memory_order_relaxed);
}

void Logger::SetOutput(std::shared_ptr<Writer> w) { writer_.Store(std::move(w)); }

void Logger::SetPrefix(std::string prefix) { prefix_.Store(std::move(prefix)); }

void Logger::write(const std::source_location& loc, Level l, std::string_view msg) {
  (void)output(loc, {}, l, msg);
}

convoy::Error Logger::Output(std::string_view linePrefix, Level level, int /*calldepth*/, std::string_view msg,
                             std::source_location loc) {
  return output(loc, linePrefix, level, msg);
}

convoy::Error Logger::output(const std::source_location& loc, std::string_view linePrefix, Level l,
                             std::string_view msg) {
  if (!l.Valid() || l < GetOutputLevel()) return {};
  const int64_t nanos = clock_->Now().time_since_epoch().count();
  bufferLease lease;
  std::string& buf = lease.buf();

  std::string_view file = loc.file_name() != nullptr ? loc.file_name() : "";
  int64_t line = loc.line();
  if (file.empty()) {
    file = "???";
    line = 0;
  } else if (auto slash = file.rfind('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }

  auto prefix = prefix_.Load();
  buf += *prefix;

  time_t secs = static_cast<time_t>(nanos / 1000000000);
  int64_t sub = nanos % 1000000000;
  if (sub < 0) {
    sub += 1000000000;
    secs--;
  }
  struct tm tm {};
  localtime_r(&secs, &tm);
  appendItoa(buf, tm.tm_year + 1900, 4);
  buf += '/';
  appendItoa(buf, tm.tm_mon + 1, 2);
  buf += '/';
  appendItoa(buf, tm.tm_mday, 2);
  buf += ' ';
  appendItoa(buf, tm.tm_hour, 2);
  buf += ':';
  appendItoa(buf, tm.tm_min, 2);
  buf += ':';
  appendItoa(buf, tm.tm_sec, 2);
  buf += '.';
  appendItoa(buf, sub / 1000, 6);
  buf += ' ';

  buf += '[';
  buf += l.String();
  buf += "] ";
  buf += file;
  buf += ':';
  appendItoa(buf, line, -1);
  buf += ' ';
  if (!linePrefix.empty()) {
    buf += '[';
    buf += linePrefix;
    buf += "] ";
  }
  buf += msg;
  if (!msg.empty() && msg.back() != '\n') buf += '\n';

  auto w = writer_.Load();
  if (!*w) return {};
  // Read once: a write that began without the lock ends without releasing it.
  if (mu_.Enabled()) {
    std::lock_guard lk(mu_.Mutex());
    return (*w)->Write(buf);
  }
  return (*w)->Write(buf);
}

void Logger::exitProcess() { ::_exit(1); }

std::shared_ptr<Logger> New(std::shared_ptr<Writer> w, const std::vector<Option>& opts) {
  Op op;
  for (const auto& o : opts) o(op);
  return std::make_shared<Logger>(std::move(w), std::move(op));
}

void Init() {
  std::call_once(defaultOnce, [] { defaultSlot() = New(StderrWriter()); });
}

Logger& Default() {
  Init();
  return *defaultSlot();
}

}  // namespace storagecore::log
