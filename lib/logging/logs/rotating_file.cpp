#include "lib/logging/logs/rotating_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace logs {
namespace {

constexpr size_t kBufferLimit = 64 * 1024;

std::string errnoText(int err) { return std::strerror(err); }

std::string dirOf(const std::string& p) {
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string baseOf(const std::string& p) {
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// mkdir -p with `mode` for each directory made.
int makeDirs(const std::string& dir, unsigned mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::string parent = dirOf(dir);
  if (parent != dir) {
    if (int err = makeDirs(parent, mode); err != 0) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return errno;
  return 0;
}

struct tm localOf(convoy::TimePoint t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  time_t tt = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

RotatingFile::RotatingFile(std::string path, Segmentation seg, int keepFiles)
    : seg_(seg), keep_(keepFiles) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  abs_ = ec ? path : abs.lexically_normal().string();
}

RotatingFile::~RotatingFile() { Close(); }

RotatingFile::SegmentKey RotatingFile::keyOf(convoy::TimePoint t) const {
  if (seg_ == Segmentation::None) return {0, 0, 0};
  struct tm tm = localOf(t);
  return {tm.tm_year, tm.tm_yday, seg_ == Segmentation::Hour ? tm.tm_hour : 0};
}

convoy::Error RotatingFile::Open(convoy::TimePoint now) { return openSegment(now); }

convoy::Error RotatingFile::openSegment(convoy::TimePoint t, bool sizeCut) {
  if (fd_ >= 0) {
    writeOut();
    ::close(fd_);
    fd_ = -1;
  }
  struct tm tm = localOf(t);
  if (periodStart_ && seg_ != Segmentation::None) {
    tm.tm_min = 0;
    tm.tm_sec = 0;
    if (seg_ == Segmentation::Day) tm.tm_hour = 0;
  }
  char stamp[64];
  size_t n = strftime(stamp, sizeof stamp, pattern_.c_str(), &tm);
  std::string name = abs_ + "." + std::string(stamp, n);
  part_ = sizeCut ? part_ + 1 : 0;
  if (part_ > 0) name += "." + std::to_string(part_);
  key_ = keyOf(t);

  if (int err = makeDirs(dirOf(abs_), dirMode_); err != 0) {
    auto e = convoy::Error::New("mkdir " + dirOf(abs_) + ": " + errnoText(err));
    std::fprintf(stderr, "truncate file %s error: %s\n", name.c_str(), e.Text().c_str());
    return e;
  }
  int fd = ::open(name.c_str(), O_CREAT | O_APPEND | O_RDWR | O_CLOEXEC, mode_);
  if (fd < 0) {
    auto e = convoy::Error::New("open " + name + ": " + errnoText(errno));
    std::fprintf(stderr, "truncate file %s error: %s\n", name.c_str(), e.Text().c_str());
    return e;
  }
  fd_ = fd;
  current_ = name;
  struct stat st {};
  size_ = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;

  // The link is made beside the path under a hidden name and renamed over
  // it, so a reader of the path never finds it missing.
  std::string target = "./" + baseOf(name);
  std::string tmp = dirOf(abs_) + "/." + baseOf(abs_) + ".link";
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), abs_.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    std::fprintf(stderr, "truncate file %s error: %s\n", abs_.c_str(),
                 ("symlink: " + errnoText(err)).c_str());
  }
  RemoveOldFiles(abs_, current_, keep_);
  return {};
}

void RotatingFile::RemoveOldFiles(const std::string& absPath, const std::string& current,
                                  int keep) {
  if (keep <= 0) return;
  std::string dir = dirOf(absPath);
  // Only segments of this very path: its base name and a dot. A file that
  // merely shares the prefix ("app.log2", "app.logger") is not ours.
  std::string prefix = baseOf(absPath) + ".";
  std::string currentBase = baseOf(current);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    std::fprintf(stderr, "clean file %s error: %s\n", absPath.c_str(), errnoText(errno).c_str());
    return;
  }
  struct Entry {
    std::string name;
    struct timespec ctime;
  };
  std::vector<Entry> found;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() <= prefix.size() || n.substr(0, prefix.size()) != prefix) continue;
    if (n == currentBase) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    found.push_back({std::string(n), st.st_ctim});
  }
  ::closedir(d);
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    if (a.ctime.tv_sec != b.ctime.tv_sec) return a.ctime.tv_sec > b.ctime.tv_sec;
    if (a.ctime.tv_nsec != b.ctime.tv_nsec) return a.ctime.tv_nsec > b.ctime.tv_nsec;
    return a.name > b.name;
  });
  // The current segment is one of the kept.
  for (size_t i = static_cast<size_t>(keep - 1); i < found.size(); ++i) {
    std::string full = dir + "/" + found[i].name;
    if (::unlink(full.c_str()) != 0) {
      std::fprintf(stderr, "clean file %s error: %s\n", full.c_str(), errnoText(errno).c_str());
    }
  }
}

convoy::Error RotatingFile::Write(std::string_view line, convoy::TimePoint t) {
  // A new segment, or the first line, or a segment whose file could not be
  // opened: (re)open. Within a failed segment lines are dropped, not retried.
  if (!(keyOf(t) == key_)) {
    if (auto e = openSegment(t); e) return e;
  }
  if (fd_ < 0) return convoy::Error::New("log file not open");
  if (maxSize_ > 0 && size_ > 0 && size_ + line.size() > maxSize_) {
    if (auto e = openSegment(t, true); e) return e;
  }
  size_ += line.size();
  buf_.append(line);
  if (buf_.size() >= kBufferLimit) return writeOut();
  return {};
}

convoy::Error RotatingFile::writeOut() {
  size_t off = 0;
  convoy::Error err;
  while (off < buf_.size() && fd_ >= 0) {
    ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = convoy::Error::New("write " + current_ + ": " + errnoText(errno));
      break;
    }
    off += static_cast<size_t>(n);
  }
  buf_.clear();
  return err;
}

convoy::Error RotatingFile::Flush() { return writeOut(); }

convoy::Error RotatingFile::Close() {
  if (fd_ < 0) return {};
  convoy::Error err = writeOut();
  if (::close(fd_) != 0 && !err) err = convoy::Error::New("close " + current_ + ": " + errnoText(errno));
  fd_ = -1;
  return err;
}

}  // namespace logs
