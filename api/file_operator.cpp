#include "api/file_operator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "api/op_log.h"
#include "api/scanner.h"

namespace convoy::api {
namespace {

// The lexical cleaning of a path: repeated separators collapse, "." goes,
// ".." removes the element before it, the trailing separator goes.
std::string cleanPath(const std::string& p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(a + "/" + b);
}

std::string dirOf(const std::string& p) {
  size_t s = p.rfind('/');
  if (s == std::string::npos) return ".";
  if (s == 0) return "/";
  return cleanPath(p.substr(0, s));
}

std::string baseOf(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// `target` relative to `root` when it lies below it, else the full path.
std::string relativeTo(const std::string& root, const std::string& target) {
  if (root == ".") return target;
  if (target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
      (target[root.size()] == '/' || root == "/"))
    return target.substr(root == "/" ? 1 : root.size() + 1);
  return target;
}

Error sysErr(const std::string& what, int err) { return Error::New(what + ": " + std::strerror(err)); }

TimePoint mtimeOf(const struct stat& st) {
  return TimePoint(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

bool hasSuffix(const std::string& s, const std::optional<std::string>& suffix) {
  if (!suffix || suffix->empty()) return true;
  return s.size() >= suffix->size() && s.compare(s.size() - suffix->size(), std::string::npos, *suffix) == 0;
}

bool inWindow(TimePoint t, const ReqListObjects& req) {
  if (req.BeginTime && *req.BeginTime != TimePoint{} && t < *req.BeginTime) return false;
  if (req.EndTime && *req.EndTime != TimePoint{} && t > *req.EndTime) return false;
  return true;
}

// An open file as a body the caller reads and closes.
class FileBody final : public ReadCloser {
 public:
  explicit FileBody(int fd) : fd_(fd) {}
  ~FileBody() override { Close(); }
  Result<size_t> Read(std::span<char> buf) override {
    if (fd_ < 0) return Unexpected(Error::New("read on closed file"));
    while (true) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Unexpected(sysErr("read", errno));
    }
  }
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error mkdirAll(const std::string& path) {
  std::string cur;
  const std::string clean = cleanPath(path);
  // The usual case, a directory that is already there, costs one call.
  if (struct stat st {}; ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  size_t i = 0;
  if (clean.front() == '/') {
    cur = "/";
    i = 1;
  }
  while (i <= clean.size()) {
    size_t j = clean.find('/', i);
    if (j == std::string::npos) j = clean.size();
    if (j > i) {
      if (!cur.empty() && cur.back() != '/') cur += '/';
      cur += clean.substr(i, j - i);
      if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return sysErr("mkdir " + cur, errno);
      struct stat st {};
      if (::stat(cur.c_str(), &st) != 0) return sysErr("stat " + cur, errno);
      if (!S_ISDIR(st.st_mode)) return Error::New("mkdir " + cur + ": not a directory");
    }
    i = j + 1;
  }
  return {};
}

struct Lister {
  const std::string& root;
  const ReqListObjects& req;

  // The entries of one directory in name order after `markerName`.
  Result<std::vector<ObjectEntry>> dirWalk(const std::string& dir, const std::string& markerName,
                                           const std::string& prefixName, int64_t budget) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      Error e = Errorf("[FileOp]%w, readdir %s failed err: %s", ErrPosixListBucketFailed, dir, std::strerror(errno));
      opLog("error", "%s", e.Text());
      return Unexpected(e);
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* ent = ::readdir(d)) {
      std::string n = ent->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    const int readErr = errno;
    ::closedir(d);
    if (readErr != 0) {
      Error e = Errorf("[FileOp]%w, readdir %s failed err: %s", ErrPosixListBucketFailed, dir, std::strerror(readErr));
      opLog("error", "%s", e.Text());
      return Unexpected(e);
    }
    std::sort(names.begin(), names.end());
    std::vector<ObjectEntry> out;
    for (const std::string& name : names) {
      if (budget <= 0) break;
      if (!(name > markerName)) continue;
      if (!prefixName.empty() && !name.starts_with(prefixName)) continue;
      const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
      const std::string key = relativeTo(root, path);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;  // gone since it was read
      if (S_ISDIR(st.st_mode)) {
        --budget;
        // An unreadable sub-directory fails the listing: counting it as
        // empty would drop its contents without a sound.
        CONVOY_ASSIGN_OR_RETURN(std::vector<ObjectEntry> inner, dirWalk(path, "", "", budget));
        if (!inner.empty()) {
          out.push_back(ObjectEntry{.Key = key + "/", .Mtime = mtimeOf(st)});
          budget -= static_cast<int64_t>(inner.size());
          for (ObjectEntry& e : inner) out.push_back(std::move(e));
        } else if (hasSuffix(key, req.Suffix) && inWindow(mtimeOf(st), req)) {
          out.push_back(ObjectEntry{.Key = key + "/", .Mtime = mtimeOf(st)});
        } else {
          ++budget;
        }
      } else if (S_ISREG(st.st_mode)) {
        if (hasSuffix(key, req.Suffix) && inWindow(mtimeOf(st), req)) {
          out.push_back(ObjectEntry{.Key = key, .Size = st.st_size, .Mtime = mtimeOf(st)});
          --budget;
        }
      }
    }
    return out;
  }
};

}  // namespace

bool keyStaysInside(const std::string& key) {
  if (!key.empty() && key.front() == '/') return false;
  const std::string c = cleanPath(key);
  return c != ".." && !c.starts_with("../");
}

std::unique_ptr<FileOperator> NewFileOperator(const std::shared_ptr<server::model::ScannerInfo>& scanner,
                                              bool crcInFileTail) {
  std::unique_ptr<FileOperator> op(new FileOperator());
  op->crcInFileTail_ = crcInFileTail;
  op->scanner_ = NewScanner(op.get(), scanner);
  return op;
}

namespace {

template <typename Req>
OpResult<bool> refuseOutside(const Req& req, const Error& posix) {
  if (keyStaysInside(req.Key)) return true;
  Error e = Errorf("[FileOp]%w, req: %+v, err: the key resolves outside the bucket directory", posix, req);
  opLog("warn", "%s", e.Text());
  return std::unexpected(WrapError{ErrUndefined, e, nullptr});
}

template <typename Resp>
OpResult<Resp> fail(const Error& opErr, Error raw) {
  opLog("warn", "%s", raw.Text());
  return OpFail(opErr, std::move(raw));
}

}  // namespace

OpResult<RespHeadBucket> FileOperator::HeadBucket(const ReqHeadBucket& req) {
  struct stat st {};
  if (::stat(cleanPath(req.Bucket).c_str(), &st) != 0) {
    if (errno == ENOENT)
      return fail<RespHeadBucket>(ErrKeyNotFound, Errorf("[FileOp]%w, bucket not exist %+v", ErrPosixHeadBucketFailed, req));
    return fail<RespHeadBucket>(ErrUndefined, Errorf("[FileOp]%w, req: %+v, err: %s", ErrPosixHeadBucketFailed, req,
                                                     std::strerror(errno)));
  }
  return RespHeadBucket{};
}

OpResult<RespHeadObject> FileOperator::HeadObject(const ReqHeadObject& req) {
  if (auto ok = refuseOutside(req, ErrPosixHeadObjectFailed); !ok) return std::unexpected(ok.error());
  const std::string path = joinPath(req.Bucket, req.Key);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return fail<RespHeadObject>(ErrKeyNotFound, Errorf("[FileOp]%w, object not exist %+v", ErrPosixHeadObjectFailed, req));
    return fail<RespHeadObject>(ErrUndefined, Errorf("[FileOp]%w, req: %+v, err: %s", ErrPosixHeadObjectFailed, req,
                                                     std::strerror(errno)));
  }
  RespHeadObject resp;
  resp.Mtime = mtimeOf(st);
  if (S_ISDIR(st.st_mode)) return resp;
  resp.ContentLength = st.st_size;
  if (crcInFileTail_) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0)
      return fail<RespHeadObject>(ErrUndefined, Errorf("[FileOp] open file %w, req: %+v, err: %s",
                                                       ErrPosixHeadObjectFailed, req, std::strerror(errno)));
    if (::lseek(f.fd, -8, SEEK_END) < 0)
      return fail<RespHeadObject>(ErrUndefined, Errorf("[FileOp] seek file %w, req: %+v, err: %s",
                                                       ErrPosixHeadObjectFailed, req, std::strerror(errno)));
    unsigned char tail[8];
    size_t got = 0;
    while (got < sizeof tail) {
      ssize_t n = ::read(f.fd, tail + got, sizeof tail - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        return fail<RespHeadObject>(ErrUndefined, Errorf("[FileOp] read file %w, req: %+v, err: %s",
                                                         ErrPosixHeadObjectFailed, req,
                                                         n == 0 ? "unexpected EOF" : std::strerror(errno)));
      got += static_cast<size_t>(n);
    }
    uint64_t crc = 0;
    for (unsigned char b : tail) crc = (crc << 8) | b;
    resp.Crc64 = std::to_string(crc);
  }
  return resp;
}

OpResult<RespGetObject> FileOperator::GetObject(const ReqGetObject& req) {
  if (!keyStaysInside(req.Key)) {
    return fail<RespGetObject>(ErrUndefined, Errorf("[FileOp]%w, req: %+v, err: the key resolves outside the bucket directory",
                                                    ErrPosixGetObjectFailed, req));
  }
  const std::string path = joinPath(req.Bucket, req.Key);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return fail<RespGetObject>(ErrKeyNotFound, Errorf("[FileOp]%w, object not exist %+v", ErrPosixGetObjectFailed, req));
    return fail<RespGetObject>(ErrUndefined, Errorf("[FileOp]%w, req: %+v, err: %s", ErrPosixGetObjectFailed, req,
                                                    std::strerror(errno)));
  }
  if (!req.Key.empty() && req.Key.back() == '/') {
    if (::close(fd) != 0) {
      WrapError w{ErrUndefined, sysErr("close", errno), std::make_shared<RespGetObject>()};
      return std::unexpected(w);
    }
    return RespGetObject{};
  }
  auto body = std::make_unique<FileBody>(fd);
  if (::lseek(fd, req.Offset, SEEK_SET) < 0) {
    return fail<RespGetObject>(ErrUndefined, Errorf("[FileOp]%w, req: %+v, err: %s", ErrPosixGetObjectFailed, req,
                                                    std::strerror(errno)));
  }
  RespGetObject resp;
  resp.Body = std::move(body);
  return resp;
}

OpResult<RespPutObject> FileOperator::PutObject(const ReqPutObject& req) {
  if (!keyStaysInside(req.Key)) {
    return fail<RespPutObject>(ErrUndefined, Errorf("[FileOp]%w, req: %+v, err: the key resolves outside the bucket directory",
                                                    ErrPosixPutObjectFailed, req));
  }
  const std::string target = req.Bucket + req.Key;
  if (!req.Key.empty() && req.Key.back() == '/' && req.Length == 0) {
    if (Error e = mkdirAll(target))
      return fail<RespPutObject>(ErrUndefined, Errorf("[FileOp]%w, make dir all req: %+v, err: %s",
                                                      ErrPosixPutObjectFailed, req, e.Text()));
    return RespPutObject{};
  }
  uuid_t id;
  // A failure only means not synchronised with other processes: the UUID
  // is made all the same, and asking again would only repeat the attempt.
  (void)uuid_generate_time_safe(id);
  char idText[37];
  uuid_unparse_lower(id, idText);
  std::string dir = dirOf(target);
  if (dir.front() != '/') {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
      return fail<RespPutObject>(ErrUndefined, Errorf("[FileOp]%w, req: %+v, prepare temp file err: %s",
                                                      ErrPosixPutObjectFailed, req, std::strerror(errno)));
    dir = joinPath(cwd, dir);
  }
  const std::string temp = dir + "/" + idText + ".local.temp";
  if (Error e = mkdirAll(dir))
    return fail<RespPutObject>(ErrUndefined, Errorf("[FileOp]%w, make dir all req: %+v, err: %s",
                                                    ErrPosixPutObjectFailed, req, e.Text()));
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return fail<RespPutObject>(ErrUndefined, Errorf("[FileOp]%w, create temp url fail req: %+v, err: %s",
                                                    ErrPosixPutObjectFailed, req, std::strerror(errno)));
  // No temporary file survives a failed put, and the target stays as it was.
  auto abandon = [&](const std::string& what) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail<RespPutObject>(ErrUndefined, Errorf("[FileOp]%w, read from source req: %+v, err: %s",
                                                    ErrPosixPutObjectFailed, req, what));
  };
  // A body is read to its end whenever one is given: Length is the least it
  // must hold, and a decrypted file's length is only known once read (a
  // plaintext of under one block gives a lower bound of 0).
  if (req.Length > 0 || req.Body) {
    if (!req.Body) return abandon("no body");
    // Large pieces for large files: a 4 KiB piece costs two calls into the
    // kernel per 4 KiB moved. A small file gets a buffer of its own size.
    // No piece is larger than the metered stream's 512 KiB batch, so a read
    // never runs ahead of the bandwidth and quota it drew.
    const size_t bufSize = static_cast<size_t>(std::clamp<int64_t>(req.Length, 4096, 256 << 10));
    std::unique_ptr<char[]> buf(new char[bufSize]);
    int64_t written = 0;
    while (true) {
      auto n = req.Body->Read(std::span<char>(buf.get(), bufSize));
      if (!n) return abandon(n.error().Text());
      if (*n == 0) break;
      size_t off = 0;
      while (off < *n) {
        ssize_t w = ::write(fd, buf.get() + off, *n - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return abandon(std::string("write: ") + std::strerror(errno));
        off += static_cast<size_t>(w);
      }
      written += static_cast<int64_t>(*n);
    }
    if (written < req.Length)
      return abandon(Sprintf("the body ended after %d of %d bytes", written, req.Length));
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail<RespPutObject>(ErrUndefined, Errorf("[FileOp]%w, read from source req: %+v, err: close: %s",
                                                    ErrPosixPutObjectFailed, req, std::strerror(err)));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail<RespPutObject>(ErrUndefined, Errorf("[FileOp]%w, rename temp url req: %+v, err: %s",
                                                    ErrPosixPutObjectFailed, req, std::strerror(err)));
  }
  return RespPutObject{};
}

OpResult<RespDeleteObject> FileOperator::DeleteObject(const ReqDeleteObject& req) {
  if (!keyStaysInside(req.Key)) {
    return fail<RespDeleteObject>(ErrUndefined, Errorf("[FileOp]%w, req: %+v, err: the key resolves outside the bucket directory",
                                                       ErrPosixDeleteObjectFailed, req));
  }
  const std::string path = joinPath(req.Bucket, req.Key);
  auto failWith = [&](int err) {
    return fail<RespDeleteObject>(ErrUndefined, Errorf("[FileOp]%w, req: %+v, err: %s", ErrPosixDeleteObjectFailed,
                                                       req, std::strerror(err)));
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return RespDeleteObject{};
    return failWith(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (!d) {
      if (errno == ENOENT) return RespDeleteObject{};
      return failWith(errno);
    }
    bool hasEntries = false;
    while (dirent* ent = ::readdir(d)) {
      if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0) {
        hasEntries = true;
        break;
      }
    }
    ::closedir(d);
    if (hasEntries)
      return fail<RespDeleteObject>(ErrUndefined, Errorf("[FileOp]%w, req: %+v, err: directory file which contains files",
                                                         ErrPosixDeleteObjectFailed, req));
    if (::rmdir(path.c_str()) != 0) return failWith(errno);
    return RespDeleteObject{};
  }
  if (::unlink(path.c_str()) != 0) return failWith(errno);
  return RespDeleteObject{};
}

OpResult<RespListObjects> FileOperator::ListObjects(ReqListObjects& req) {
  if (scanner_ && !req.SkipOpScannerList) return scanner_->ListObjects(req);
  const std::string prefix = req.Prefix.value_or("");
  if (!keyStaysInside(prefix) || !keyStaysInside(req.Marker)) {
    return fail<RespListObjects>(ErrUndefined, Errorf("[FileOp]%w, req: %+v, err: the prefix or marker resolves "
                                                      "outside the bucket directory",
                                                      ErrPosixListBucketFailed, req));
  }
  std::string prefixDir, prefixName = prefix;
  if (size_t s = prefix.rfind('/'); s != std::string::npos) {
    prefixDir = prefix.substr(0, s + 1);
    prefixName = prefix.substr(s + 1);
  }
  const std::string root = joinPath(req.Bucket, prefixDir);
  std::string start = root, markerName;
  if (!req.Marker.empty()) {
    if (!req.Marker.starts_with(prefix)) {
      opLog("error", "[FileOp]%s, marker %s does not has prefix", ErrPosixListBucketFailed.Text(), req.Marker);
      return OpFail(ErrUndefined, ErrPosixListBucketFailed);
    }
    size_t s = req.Marker.rfind('/');
    if (s != std::string::npos) {
      start = joinPath(root, req.Marker.substr(0, s + 1));
      markerName = req.Marker.substr(s + 1);
    } else {
      markerName = req.Marker;
    }
  }
  struct stat st {};
  if (::stat(start.c_str(), &st) != 0) {
    opLog("error", "[FileOp]%s, stat %s failed err=%s", ErrPosixListBucketFailed.Text(), start, std::strerror(errno));
    return OpFail(ErrUndefined, ErrPosixListBucketFailed);
  }
  if (!S_ISDIR(st.st_mode)) opLog("error", "[FileOp]%s, file %s is not a directory", ErrPosixListBucketFailed.Text(), start);

  Lister lister{root, req};
  RespListObjects resp;
  const int64_t budget = req.MaxKeys;
  std::string cur = cleanPath(start);
  const std::string cleanRoot = cleanPath(root);
  while (true) {
    auto got = lister.dirWalk(cur, markerName, cur == cleanRoot ? prefixName : "",
                              budget - static_cast<int64_t>(resp.Keys.size()));
    if (!got) return OpFail(ErrUndefined, ErrPosixListBucketFailed);
    for (ObjectEntry& e : *got) resp.Keys.push_back(std::move(e));
    if (static_cast<int64_t>(resp.Keys.size()) >= budget || cleanRoot.starts_with(cur)) break;
    const std::string parent = dirOf(cur);
    markerName = baseOf(cur);
    cur = parent;
    if ((parent == "/" ? parent : parent + "/") < cleanRoot) return OpFail(ErrUndefined, ErrPosixListBucketFailed);
  }
  resp.IsTruncated = static_cast<int64_t>(resp.Keys.size()) >= budget;
  return resp;
}

OpResult<RespListParts> FileOperator::ListParts(const ReqListParts&) {
  return OpFail(ErrUnsupportedFunction, Errorf("[fileOp]%w: ListParts", ErrUnsupportedFunction));
}

OpResult<RespCreateUpload> FileOperator::CreateUpload(const ReqCreateUpload&) {
  return fail<RespCreateUpload>(ErrUnsupportedFunction, Errorf("[fileOp]%w: CreateUpload", ErrUnsupportedFunction));
}

OpResult<RespUploadPart> FileOperator::UploadPart(const ReqUploadPart&) {
  return fail<RespUploadPart>(ErrUnsupportedFunction, Errorf("[fileOp]%w: UploadPart", ErrUnsupportedFunction));
}

OpResult<RespCompleteUpload> FileOperator::CompleteUpload(const ReqCompleteUpload&) {
  return fail<RespCompleteUpload>(ErrUnsupportedFunction, Errorf("[fileOp]%w: CompleteUpload", ErrUnsupportedFunction));
}

OpResult<RespAbortUpload> FileOperator::AbortUpload(const ReqAbortUpload&) {
  return fail<RespAbortUpload>(ErrUnsupportedFunction, Errorf("[fileOp]%w: AbortUpload", ErrUnsupportedFunction));
}

}  // namespace convoy::api
