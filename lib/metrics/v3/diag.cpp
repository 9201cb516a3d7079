#include "lib/metrics/v3/diag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "lib/env/env.h"
#include "lib/platform/format.h"

namespace metrics::v3::diag {

namespace fs = std::filesystem;

Level levelFromText(std::string_view v) {
  if (v == "0" || v == "verb" || v == "verbose") return kVerbose;
  if (v == "1" || v == "debug") return kDebug;
  if (v == "2" || v == "info") return kInfo;
  if (v == "3" || v == "warn" || v == "warning") return kWarn;
  if (v == "4" || v == "err" || v == "error") return kError;
  if (v == "5" || v == "none") return kNone;
  return kInfo;
}

namespace {

std::tm localTm(convoy::TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return tm;
}

std::string tsText(convoy::TimePoint t) {
  std::tm tm = localTm(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  return convoy::Sprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min, tm.tm_sec, ms);
}

// logfmt: a value is quoted when it is empty or holds a blank, "=", a quote or a control byte.
void appendLogfmt(std::string& out, std::string_view v) {
  bool quote = v.empty();
  for (unsigned char c : v) quote = quote || c <= ' ' || c == '=' || c == '"' || c == 0x7f;
  if (!quote) {
    out.append(v);
    return;
  }
  out.push_back('"');
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += convoy::Sprintf("\\u%04x", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

convoy::Clock* gLoggerClock = nullptr;

}  // namespace

convoy::Error ConsoleWriter::Write(std::string_view data) {
  std::string line(data);
  if (!line.empty() && line.back() != '\n') line.push_back('\n');
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return convoy::Error::New("write stdout failed");
  std::fflush(stdout);
  return {};
}

std::string timedFilename(const std::string& path, convoy::TimePoint t) {
  std::tm tm = localTm(t);
  return convoy::Sprintf("%s.%04d-%02d-%02d_%02d", fs::absolute(path).string(), tm.tm_year + 1900, tm.tm_mon + 1,
                         tm.tm_mday, tm.tm_hour);
}

// ---- FileWriter -------------------------------------------------------------------

FileWriter::FileWriter(std::string path, RotationWindow window, env::Lookup vars, convoy::Clock* clock)
    : filename_(std::move(path)), window_(window), vars_(std::move(vars)), clock_(clock ? clock : &convoy::RealClock()) {
  buf_.reserve(8192);
}

convoy::Result<std::unique_ptr<FileWriter>> FileWriter::Open(std::string path, RotationWindow window, env::Lookup vars,
                                                             convoy::Clock* clock) {
  std::unique_ptr<FileWriter> w(new FileWriter(std::move(path), window, std::move(vars), clock));
  CONVOY_TRY(w->openFile(w->clock_->Now()));
  FileWriter* raw = w.get();
  w->flusher_ = std::jthread([raw](std::stop_token st) {
    std::unique_lock lock(raw->stopMu_);
    while (!st.stop_requested()) {
      raw->stopCv_.wait_for(lock, st, std::chrono::seconds(5), [] { return false; });
      std::lock_guard bl(raw->bufMu_);
      if (convoy::Error err = raw->writeOut()) std::fprintf(stderr, "log writes file error: %s", err.Text().c_str());
    }
  });
  return w;
}

FileWriter::~FileWriter() {
  Close();
  if (fd_ >= 0) ::close(fd_);
}

convoy::Error FileWriter::openFile(convoy::TimePoint now) {
  std::string timed = timedFilename(filename_, now);
  std::error_code ec;
  fs::create_directories(fs::path(timed).parent_path(), ec);
  if (ec) return convoy::Errorf("mkdir %s: %s", fs::path(timed).parent_path().string(), ec.message());
  mode_t mode = vars_("IS_PROD_RUNTIME").empty() ? 0644 : 0666;
  int fd = ::open(timed.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return convoy::Errorf("open %s: %s", timed, std::strerror(errno));
  ::unlink(filename_.c_str());
  (void)::symlink(fs::path(timed).filename().c_str(), filename_.c_str());
  {
    std::lock_guard bl(bufMu_);
    if (fd_ >= 0) {
      (void)writeOut();
      ::close(fd_);
    }
    fd_ = fd;
  }
  currentTimeSeg_ = now;
  return {};
}

convoy::Error FileWriter::writeOut() {
  size_t off = 0;
  while (off < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return convoy::Errorf("write %s: %s", filename_, std::strerror(errno));
    }
    off += static_cast<size_t>(n);
  }
  buf_.clear();
  return {};
}

bool FileWriter::needRotate(convoy::TimePoint now) const {
  std::tm a = localTm(currentTimeSeg_), b = localTm(now);
  if (window_ == kDaily) return a.tm_yday != b.tm_yday;
  if (window_ == kHourly) return a.tm_yday != b.tm_yday || a.tm_hour != b.tm_hour;
  return false;
}

convoy::Error FileWriter::Write(std::string_view data) {
  {
    std::unique_lock lock(mu_);
    convoy::TimePoint now = clock_->Now();
    if (needRotate(now)) {
      if (convoy::Error err = openFile(now)) {
        std::fprintf(stderr, "write file %s error: %s\n", filename_.c_str(), err.Text().c_str());
      }
    }
  }
  std::lock_guard bl(bufMu_);
  if (data.size() + buf_.size() > 4096) CONVOY_TRY(writeOut());
  buf_.append(data);
  if (data.empty() || data.back() != '\n') buf_.push_back('\n');
  return {};
}

convoy::Error FileWriter::Flush() {
  std::lock_guard bl(bufMu_);
  return writeOut();
}

void FileWriter::Close() {
  if (flusher_.joinable()) {
    flusher_.request_stop();
    flusher_.join();
  }
}

// ---- loggers --------------------------------------------------------------------------

MetricLogger::MetricLogger(std::shared_ptr<Writer> w, std::vector<std::string> kvs, convoy::Clock* clock) {
  if (clock) gLoggerClock = clock;
  for (const char* name : {"Debug", "Info", "Warn", "Error", "Fatal"}) {
    std::vector<std::string> list{"level", name};
    list.insert(list.end(), kvs.begin(), kvs.end());
    loggers_.emplace_back(w, std::move(list));
  }
  loggers_.emplace_back(w, kvs);
}

convoy::Error ComponentLogger::Logf(std::string_view message, const std::source_location& loc) {
  return write({"msg", std::string(message)}, loc);
}

convoy::Error ComponentLogger::Log(const std::vector<std::string>& kvs, const std::source_location& loc) {
  if (kvs.size() % 2 != 0) return convoy::Error::New("the size of key-value list is odd");
  return write(kvs, loc);
}

convoy::Error ComponentLogger::write(const std::vector<std::string>& extra, const std::source_location& loc) {
  thread_local std::string buf;
  buf = "[Metrics(v3)] ";
  auto emitPair = [&](std::string_view k, std::string_view v, bool first) {
    if (!first) buf.push_back(' ');
    appendLogfmt(buf, k);
    buf.push_back('=');
    if (v == kTsProducer) {
      appendLogfmt(buf, tsText((gLoggerClock ? gLoggerClock : &convoy::RealClock())->Now()));
    } else if (v == kCallerProducer) {
      appendLogfmt(buf, convoy::Sprintf("%s:%d", fs::path(loc.file_name()).filename().string(), loc.line()));
    } else {
      appendLogfmt(buf, v);
    }
  };
  bool first = true;
  for (size_t i = 0; i + 1 < kvs_.size(); i += 2, first = false) emitPair(kvs_[i], kvs_[i + 1], first);
  for (size_t i = 0; i + 1 < extra.size(); i += 2, first = false) emitPair(extra[i], extra[i + 1], first);
  buf.push_back('\n');
  return w_->Write(buf);
}

std::unique_ptr<MetricLogger> NewDefaultLogger() {
  return std::make_unique<MetricLogger>(std::make_shared<ConsoleWriter>(),
                                        std::vector<std::string>{"ts", std::string(kTsProducer), "caller",
                                                                 std::string(kCallerProducer)});
}

convoy::Result<std::unique_ptr<MetricLogger>> NewDefaultFileLogger(const std::string& path, env::Lookup vars,
                                                                  convoy::Clock* clock) {
  CONVOY_ASSIGN_OR_RETURN(auto w, FileWriter::Open(path, kDaily, std::move(vars), clock));
  return std::make_unique<MetricLogger>(std::shared_ptr<Writer>(std::move(w)),
                                        std::vector<std::string>{"ts", std::string(kTsProducer), "caller",
                                                                 std::string(kCallerProducer)},
                                        clock);
}

// ---- process-wide log -------------------------------------------------------------

namespace {

struct State {
  Level level = kInfo;
  bool detail = false;
  std::unique_ptr<MetricLogger> logger;
  std::function<void(Level, std::string_view)> plainOut;
};

std::mutex gMu;
Settings* gPending = nullptr;
std::atomic<State*> gState{nullptr};

State& state() {
  if (State* s = gState.load(std::memory_order_acquire)) return *s;
  std::lock_guard lock(gMu);
  if (State* s = gState.load(std::memory_order_acquire)) return *s;
  Settings settings = gPending ? *gPending : Settings{};
  auto* s = new State;  // lives as long as the process: any thread may log at exit
  s->level = levelFromText(settings.vars("METRICS_LOG_LEVEL"));
  s->detail = !settings.vars("METRICS_LOG_DETAIL").empty();
  s->plainOut = settings.plainOut;
  std::string fileLog = settings.vars("METRICS_FILE_LOG");
  if (!fileLog.empty()) {
    std::string moniker = settings.moniker ? settings.moniker() : env::MONIKER();
    std::string base = moniker == "-" ? fileLog : moniker + "." + fileLog;
    auto l = NewDefaultFileLogger(settings.fileDir + "/" + base + ".log", settings.vars, settings.clock);
    if (!l) {
      std::fprintf(stderr, "%s\n", l.error().Text().c_str());
      std::abort();
    }
    s->logger = std::move(*l);
  } else {
    s->logger = NewDefaultLogger();
  }
  gState.store(s, std::memory_order_release);
  return *s;
}

void emit(Level own, std::string_view message, const std::source_location& loc) {
  State& s = state();
  if (s.level > own) return;
  if (s.detail) {
    ComponentLogger& c = own == kDebug ? s.logger->Debug()
                         : own == kInfo ? s.logger->Info()
                         : own == kWarn ? s.logger->Warn()
                                        : s.logger->Error();
    (void)c.Logf(message, loc);
    return;
  }
  if (s.plainOut) {
    s.plainOut(own, message);
    return;
  }
  std::string line = "[Metrics(v3)] " + std::string(message) + "\n";
  FILE* out = own == kError ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), out);
}

}  // namespace

bool Configure(Settings s) {
  std::lock_guard lock(gMu);
  if (gState.load()) return false;
  delete gPending;
  gPending = new Settings(std::move(s));
  return true;
}

Level CurrentLevel() { return state().level; }

void debugLog(std::string_view m, const std::source_location& loc) { emit(kDebug, m, loc); }
void infoLog(std::string_view m, const std::source_location& loc) { emit(kInfo, m, loc); }
void warnLog(std::string_view m, const std::source_location& loc) { emit(kWarn, m, loc); }
void errorLog(std::string_view m, const std::source_location& loc) { emit(kError, m, loc); }

}  // namespace metrics::v3::diag
