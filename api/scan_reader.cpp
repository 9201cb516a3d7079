#include "api/scan_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "api/obj_operator.h"
#include "api/op_log.h"
#include "common/edition/edition.h"
#include "common/storage_vendor.h"
#include "lib/objstore/bucket_name.h"
#include "server/config/buckets.h"
#include "server/config/store.h"

namespace convoy::api {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A local file from an offset, as a stream the caller closes.
class LocalBody final : public ReadCloser {
 public:
  explicit LocalBody(int fd) : fd_(fd) {}
  ~LocalBody() override { Close(); }
  Result<size_t> Read(std::span<char> buf) override {
    if (fd_ < 0) return Unexpected(Error::New("read on closed file"));
    while (true) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Unexpected(Error::New(std::string("read: ") + std::strerror(errno)));
    }
  }
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class HTTPBody final : public ReadCloser {
 public:
  explicit HTTPBody(std::unique_ptr<http::ResponseBody> b) : b_(std::move(b)) {}
  Result<size_t> Read(std::span<char> buf) override { return b_ ? b_->Read(buf) : Result<size_t>(size_t{0}); }
  void Close() override {
    if (b_) b_->Close();
  }

 private:
  std::unique_ptr<http::ResponseBody> b_;
};

// The lexical cleaning of a path (as the file operator does it).
std::string cleanJoin(const std::string& a, const std::string& b, const std::string& c) {
  std::string p = a + "/" + b + "/" + c;
  std::vector<std::string> parts;
  const bool rooted = !a.empty() ? a.front() == '/' : (!b.empty() ? b.front() == '/' : c.front() == '/');
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
}

// Resolves a redirect target against the URL it came from.
std::string resolveLocation(const std::string& base, const std::string& loc) {
  if (loc.find("://") != std::string::npos) return loc;
  const size_t schemeEnd = base.find("://");
  if (schemeEnd == std::string::npos) return loc;
  if (loc.starts_with("//")) return base.substr(0, schemeEnd + 1) + loc;
  const size_t hostEnd = base.find('/', schemeEnd + 3);
  const std::string origin = hostEnd == std::string::npos ? base : base.substr(0, hostEnd);
  if (loc.starts_with("/")) return origin + loc;
  std::string dir = hostEnd == std::string::npos ? "/" : base.substr(hostEnd, base.find_first_of("?#", hostEnd) - hostEnd);
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + dir + loc;
}

Error skipBytes(http::Reader& r, int64_t n) {
  char buf[64 * 1024];
  while (n > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(n, sizeof buf));
    CONVOY_ASSIGN_OR_RETURN(size_t got, r.Read(std::span<char>(buf, want)));
    if (got == 0) return Error::New("the body ended before the asked offset");
    n -= static_cast<int64_t>(got);
  }
  return {};
}

}  // namespace

// ------------------------------------------------------------------ local

LocalFileScanReader::LocalFileScanReader(std::string rootPath, std::string prefix, std::string suffix)
    : RootPath(std::move(rootPath)), Prefix(std::move(prefix)), Suffix(std::move(suffix)),
      fileClient_(NewFileOperator(nullptr, false)) {}

OpResult<bool> LocalFileScanReader::IsExist(const common::RetryConfig* retry) {
  ReqHeadObject req{.Bucket = RootPath, .Key = Prefix};
  if (retry) req.Retry = *retry;
  auto r = fileClient_->HeadObject(req);
  if (!r) return std::unexpected(r.error());
  return true;
}

OpResult<std::vector<std::string>> LocalFileScanReader::ListReaderCloser(const common::RetryConfig* retry) {
  if (RootPath.empty()) return std::vector<std::string>{Prefix};
  const std::string prefixDir = Prefix.rfind('/') == std::string::npos ? "" : Prefix.substr(0, Prefix.rfind('/') + 1);
  std::vector<std::string> names;
  std::string marker;
  // Every page of the directory: a fixed first page would drop the list
  // files beyond it without a sound.
  while (true) {
    ReqListObjects req{.Bucket = RootPath, .Marker = marker, .MaxKeys = std::max(listObjsOnce, 1), .Prefix = Prefix};
    if (retry) req.Retry = *retry;
    auto page = fileClient_->ListObjects(req);
    if (!page) {
      opLog("error", "[ListReaderCloser]list ReadCloser failed, %s", page.error().RawErr.Text());
      return std::unexpected(page.error());
    }
    for (const ObjectEntry& e : page->Keys) {
      // Only empty files (and directories) are left out: a list of one short
      // key can be three bytes long.
      if (e.Size > 0) names.push_back(cleanJoin(RootPath, prefixDir, e.Key));
    }
    if (page->Keys.empty() || !page->IsTruncated) break;
    marker = page->Keys.back().Key;
  }
  return names;
}

OpResult<std::unique_ptr<ReadCloser>> LocalFileScanReader::GetReadCloser(const std::string& name, int64_t offset,
                                                                        const common::RetryConfig*) {
  const std::string path = cleanJoin("", "", name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error e = Error::New(std::string("open ") + path + ": " + std::strerror(errno));
    opLog("error", "[GetReadCloser]open ReadCloser failed, %s", e.Text());
    return OpFail(ErrUndefined, e);
  }
  auto body = std::make_unique<LocalBody>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Error e = Error::New(std::string("stat ") + path + ": " + std::strerror(errno));
    opLog("error", "[GetReadCloser]stat ReadCloser failed, %s", e.Text());
    return OpFail(ErrUndefined, e);
  }
  if (offset >= st.st_size) return std::unique_ptr<ReadCloser>();
  if (::lseek(fd, offset, SEEK_SET) < 0) {
    Error e = Error::New(std::string("seek ") + path + ": " + std::strerror(errno));
    opLog("error", "[GetReadCloser]seek ReadCloser failed, %s", e.Text());
    return OpFail(ErrUndefined, e);
  }
  return std::unique_ptr<ReadCloser>(std::move(body));
}

// ------------------------------------------------------------------ web

WebScanReader::WebScanReader(std::string downloadAddr, std::shared_ptr<HTTPTransport> transport)
    : DownloadAddr(std::move(downloadAddr)), transport_(std::move(transport)) {}

Result<std::unique_ptr<http::Response>> WebScanReader::send(const std::string& method, const std::string& url,
                                                            const http::Header& header) {
  if (!transport_) return Unexpected(Error::New("no transport: the proxy setting does not parse"));
  std::string target = url;
  for (int hop = 0;; ++hop) {
    http::Request req;
    req.method = method;
    req.url = target;
    req.header = header;
    CONVOY_ASSIGN_OR_RETURN(auto resp, transport_->RoundTrip(Background(), std::move(req)));
    const int st = resp->StatusCode;
    const bool redirect = st == 301 || st == 302 || st == 303 || st == 307 || st == 308;
    if (!redirect || resp->header.Get("Location").empty()) return resp;
    if (hop >= maxRedirects) return Unexpected(Error::New("stopped after " + std::to_string(maxRedirects) + " redirects"));
    target = resolveLocation(target, resp->header.Get("Location"));
    if (resp->Body) resp->Body->Close();
  }
}

OpResult<bool> WebScanReader::IsExist(const common::RetryConfig*) {
  auto head = send("HEAD", DownloadAddr, {});
  std::unique_ptr<http::Response> ok;
  if (head && (*head)->StatusCode == 200) {
    ok = std::move(*head);
  } else {
    auto get = send("GET", DownloadAddr, {});
    if (!get) return OpFail(ErrKeyNotFound, get.error());
    if ((*get)->StatusCode != 200) {
      if ((*get)->Body) (*get)->Body->Close();
      return OpFail(ErrKeyNotFound, Error{});
    }
    ok = std::move(*get);
  }
  const std::string ranges = ok->header.Get("Accept-Ranges");
  if (ok->Body) ok->Body->Close();
  {
    std::lock_guard<std::mutex> l(mu_);
    acceptRanges_ = ranges;
  }
  if (lower(ranges) == "none") {
    opLog("error", "[IsExist]the source address(%s) is not support to range get.", DownloadAddr);
    return OpFail(ErrUnsupportedFunction, Errorf("the source address(%s) is not support to range get", DownloadAddr));
  }
  return true;
}

OpResult<std::unique_ptr<ReadCloser>> WebScanReader::GetReadCloser(const std::string& name, int64_t offset,
                                                                  const common::RetryConfig*) {
  std::string ranges;
  {
    std::lock_guard<std::mutex> l(mu_);
    ranges = acceptRanges_;
  }
  if (lower(ranges) == "none") {
    opLog("error", "[GetReadCloser]the source address is not support to range get.");
    return OpFail(ErrUnsupportedFunction, Errorf("the source address(%s) is not support to range get", name));
  }
  http::Header h;
  h.Set("Range", "bytes=" + std::to_string(offset) + "-");
  auto resp = send("GET", name, h);
  if (!resp) {
    opLog("error", "[GetReadCloser]send request to %s to download url list failed, %s", name, resp.error().Text());
    return OpFail(ErrUndefined, resp.error());
  }
  const int st = (*resp)->StatusCode;
  if (st == 416) {
    if ((*resp)->Body) (*resp)->Body->Close();
    return std::unique_ptr<ReadCloser>();
  }
  if (st >= 400) {
    opLog("error", "[GetReadCloser]downloading url list from %s failed, %s", name, (*resp)->Status);
    if ((*resp)->Body) (*resp)->Body->Close();
    return OpFail(ErrUndefined, ErrUndefined);
  }
  // A server that ignores the range sends the whole list with 200: its
  // first `offset` bytes are skipped so the stream starts where asked.
  if (st == 200 && offset > 0) {
    if ((*resp)->ContentLength >= 0 && offset >= (*resp)->ContentLength) {
      (*resp)->Body->Close();
      return std::unique_ptr<ReadCloser>();
    }
    if (Error e = skipBytes(*(*resp)->Body, offset)) {
      (*resp)->Body->Close();
      if (e.Text() == "the body ended before the asked offset") return std::unique_ptr<ReadCloser>();
      opLog("error", "[GetReadCloser]downloading url list from %s failed, %s", name, e.Text());
      return OpFail(ErrUndefined, e);
    }
  }
  return std::unique_ptr<ReadCloser>(std::make_unique<HTTPBody>(std::move((*resp)->Body)));
}

// ------------------------------------------------------------------ bucket

BucketScanReader::BucketScanReader(std::string bucket, std::string prefix, std::string suffix, std::string vendor,
                                   std::shared_ptr<Operator> op)
    : Bucket(std::move(bucket)), Prefix(std::move(prefix)), Suffix(std::move(suffix)), Vendor(std::move(vendor)),
      opClient_(std::move(op)) {}

OpResult<bool> BucketScanReader::IsExist(const common::RetryConfig* retry) {
  ReqHeadObject req{.Bucket = Bucket, .Key = Prefix};
  if (retry) req.Retry = *retry;
  auto r = opClient_->HeadObject(req);
  if (!r) return std::unexpected(r.error());
  return true;
}

OpResult<std::vector<std::string>> BucketScanReader::ListReaderCloser(const common::RetryConfig* retry) {
  std::vector<std::string> names;
  std::string marker;
  // Every page: a single page would leave the list files beyond it unread
  // while the task still succeeds.
  while (true) {
    ReqListObjects req{.Bucket = Bucket, .Marker = marker, .MaxKeys = std::max(listPage, 1)};
    if (retry) req.Retry = *retry;
    if (!Prefix.empty()) req.Prefix = Prefix;
    if (!Suffix.empty()) req.Suffix = Suffix;
    auto page = opClient_->ListObjects(req);
    if (!page) {
      opLog("error", "[ListReaderCloser]list ReadClosers failed, %s", page.error().RawErr.Text());
      return std::unexpected(page.error());
    }
    for (const ObjectEntry& e : page->Keys) names.push_back(e.Key);
    if (page->Keys.empty() || !page->IsTruncated) break;
    marker = (page->NextMarker && !page->NextMarker->empty()) ? *page->NextMarker : page->Keys.back().Key;
  }
  return names;
}

OpResult<std::unique_ptr<ReadCloser>> BucketScanReader::GetReadCloser(const std::string& name, int64_t offset,
                                                                     const common::RetryConfig* retry) {
  ReqHeadObject head{.Bucket = Bucket, .Key = name};
  if (retry) head.Retry = *retry;
  auto h = opClient_->HeadObject(head);
  if (!h) {
    opLog("error", "[ListReaderCloser]check ReadCloser failed, %s", h.error().RawErr.Text());
    return std::unexpected(h.error());
  }
  if (offset >= h->ContentLength) return std::unique_ptr<ReadCloser>();
  ReqGetObject get{.Bucket = Bucket, .Key = name, .Offset = offset, .Length = h->ContentLength - offset};
  if (retry) get.Retry = *retry;
  auto g = opClient_->GetObject(get);
  if (!g) {
    opLog("error", "[ListReaderCloser]open ReadCloser failed, %s", g.error().RawErr.Text());
    return std::unexpected(g.error());
  }
  return std::move(g->Body);
}

// ------------------------------------------------------------------ choice

namespace {

std::mutex& factoryMu() {
  static std::mutex mu;
  return mu;
}
// The operator factory by default; tests put their own in its place.
ScanReaderOperatorFactory& factoryRef() {
  static ScanReaderOperatorFactory f = [](const server::model::ObjectEndpoint& ep) -> Result<std::shared_ptr<Operator>> {
    CONVOY_ASSIGN_OR_RETURN(std::unique_ptr<Operator> op, NewObjOperator(ep, nullptr));
    return std::shared_ptr<Operator>(std::move(op));
  };
  return f;
}

}  // namespace

ScanReaderOperatorFactory SetScanReaderOperatorFactory(ScanReaderOperatorFactory factory) {
  std::lock_guard<std::mutex> l(factoryMu());
  return std::exchange(factoryRef(), std::move(factory));
}

std::unique_ptr<ScanReader> NewScanReader(const std::shared_ptr<server::model::ScannerInfo>& info) {
  if (!info) return nullptr;
  const server::model::ObjectEndpoint& ep = info->Endpoint;
  const std::string listPath = !ep.PrefixListFile.empty() ? ep.PrefixListFile : ep.KeyListFile;
  if (common::IsToolMode()) {
    const bool fileScan = info->Type == common::ScannerType::FileScan;
    auto r = std::make_unique<LocalFileScanReader>(ep.BucketName, fileScan ? listPath : ep.Prefix,
                                                   fileScan ? listPath : ep.Suffix);
    if (auto cfg = server::config::CurrentConfig(); cfg && cfg->ListObjCountsOnce >= 1) r->listObjsOnce = cfg->ListObjCountsOnce;
    return r;
  }
  if (ep.Vendor == 129 || ep.Vendor == 130) {
    auto transport = NewHTTPTransport(ep.HTTPProxy.empty() ? std::nullopt : std::optional<std::string>(ep.HTTPProxy));
    return std::make_unique<WebScanReader>(ep.Vendor == 129 ? ep.Endpoint : listPath, std::move(transport));
  }
  if (Error e = objstore::IsValidBucketName(ep.BucketName)) {
    opLog("warn", "[NewScanReader]%s", e.Text());
    return nullptr;
  }
  server::model::ObjectEndpoint opEp = ep;
  std::string suffix;
  if (ep.Vendor == static_cast<int64_t>(common::StorageVendor::URLAtInnerBkt)) {
    // The service's own inner bucket, reached with the service's keys.
    std::string endpoint = server::config::GetS3Endpoint(ep.Region, true);
    if (size_t at = endpoint.find("-s3-"); at != std::string::npos) endpoint.replace(at, 4, "-");
    opEp.Endpoint = endpoint;
    if (auto cfg = server::config::CurrentConfig()) {
      opEp.Ak = cfg->AK;
      opEp.Sk = cfg->SK;
    }
    suffix = ep.Suffix;
  }
  ScanReaderOperatorFactory factory;
  {
    std::lock_guard<std::mutex> l(factoryMu());
    factory = factoryRef();
  }
  Result<std::shared_ptr<Operator>> op =
      factory ? factory(opEp) : Result<std::shared_ptr<Operator>>(Unexpected(Error::New("no operator factory")));
  if (!op || !*op) {
    opLog("error", "[NewScanReader]new op client failed, region: %+v, err: %s", ep.Region,
          op ? std::string("no operator") : op.error().Text());
    return nullptr;
  }
  return std::make_unique<BucketScanReader>(ep.BucketName, ep.Prefix, suffix,
                                            common::String(static_cast<common::StorageVendor>(ep.Vendor)), *op);
}

}  // namespace convoy::api
