#include "api/scanners.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "api/http_transport.h"
#include "api/inventory_scan.h"
#include "api/op_log.h"
#include "api/scanner.h"
#include "common/metrics_client.h"
#include "common/recover.h"
#include "common/status_code.h"
#include "server/model/pack.h"

namespace convoy::api {
namespace {

// Reads lines and counts the bytes each one takes, its ending included.
class LineReader {
 public:
  explicit LineReader(ReadCloser& r) : r_(r) {}

  // The next line (without its ending) and its size in bytes; nullopt at
  // the end; an error for a read failure or a line over the limit.
  Result<std::optional<std::pair<std::string, int64_t>>> next() {
    while (true) {
      const size_t lf = buf_.find('\n', pos_);
      if (lf != std::string::npos) {
        if (lf - pos_ > kMaxListLine) return Unexpected(Error::New("list line too long"));
        std::string line = buf_.substr(pos_, lf - pos_);
        const int64_t used = static_cast<int64_t>(lf - pos_ + 1);
        pos_ = lf + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::pair<std::string, int64_t>>(std::pair{std::move(line), used});
      }
      if (buf_.size() - pos_ > kMaxListLine) return Unexpected(Error::New("list line too long"));
      if (eof_) {
        if (pos_ >= buf_.size()) return std::optional<std::pair<std::string, int64_t>>();
        std::string line = buf_.substr(pos_);
        const int64_t used = static_cast<int64_t>(line.size());
        pos_ = buf_.size();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::pair<std::string, int64_t>>(std::pair{std::move(line), used});
      }
      if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
      }
      char chunk[32 * 1024];
      CONVOY_ASSIGN_OR_RETURN(size_t n, r_.Read(std::span<char>(chunk, sizeof chunk)));
      if (n == 0) eof_ = true;
      buf_.append(chunk, n);
    }
  }

 private:
  ReadCloser& r_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// Length of a Unicode space at `s[i]` (UTF-8), 0 when there is none.
size_t spaceAt(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

std::string trimSpace(const std::string& s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = spaceAt(s, b);
    if (!n) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    // Find a space sequence that ends exactly at e.
    size_t found = 0;
    for (size_t len = 1; len <= 3 && len <= e - b; ++len)
      if (spaceAt(s, e - len) == len) found = len;
    if (!found) break;
    e -= found;
  }
  return s.substr(b, e - b);
}

std::vector<std::string> splitSpaces(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find(' ', i);
    out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

void emitListTimer(std::chrono::steady_clock::time_point start, const std::string& bucket, const std::string& status,
                   const std::string& vendor) {
  auto m = common::GetMetricsClientV2();
  if (!m) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  m->EmitTimer("operator.api.timeConsuming.ms", static_cast<double>(ms.count()),
               {{"op", "ListObjects"}, {"bucket", bucket}, {"status_code", status}, {"protocol", vendor}});
}

OpResult<RespHeadBucket> readerHead(ScanReader& r, const ReqHeadBucket& req) {
  auto ok = r.IsExist(req.Retry ? &*req.Retry : nullptr);
  if (!ok) return std::unexpected(ok.error());
  return RespHeadBucket{};
}

}  // namespace

// ------------------------------------------------------------------ lines

std::any ObjListFileParseLine(const std::string& line) {
  const std::vector<std::string> fields = splitSpaces(line);
  ObjectEntry e;
  e.Key = fields[0];
  auto u = ParseURL(fields[0]);
  if (!u) {
    opLog("error", "parse url failed, err = %s", u.error().Text());
    e.ErrMsg = u.error().Text();
  } else if (u->scheme.empty() && u->host.empty()) {
    if (u->path.size() > 20) {
      opLog("error", "invalid url format: %s...", u->path.substr(0, 20));
    } else {
      opLog("error", "invalid url format: %s", u->path);
    }
    e.ErrMsg = "invalid url format";
  } else if (u->path.size() > 1) {
    e.ReName = u->path.front() == '/' ? u->path.substr(1) : u->path;
  }
  if (fields.size() > 1 && !fields[1].empty()) e.ReName = fields[1];
  return e;
}

OpResult<FileScannerHandlerLineResult> ObjListFileHandler(Operator*, const std::any& value, ReqListObjects&,
                                                          RespListObjects&) {
  const ObjectEntry* e = std::any_cast<ObjectEntry>(&value);
  if (!e) {
    return OpFail(ErrUnsupportedFunction, Errorf("the parserRet type is not support: %v", std::string(value.type().name())));
  }
  FileScannerHandlerLineResult r;
  r.Objs.push_back(*e);
  return r;
}

void ObjListFileReqRespHandler(FileScannerHandlerLineResult& r, ReqListObjects&, RespListObjects& resp) {
  for (ObjectEntry& e : r.Objs) resp.Keys.push_back(std::move(e));
}

void headObjects(Operator* op, const std::string& bucket, ReqListObjects& req, RespListObjects& resp) {
  const int64_t slots = req.URLListConcurrency > 0 ? req.URLListConcurrency : 1;
  const size_t workers = static_cast<size_t>(std::min<int64_t>(slots, static_cast<int64_t>(resp.Keys.size())));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < resp.Keys.size(); i = next++) {
      ObjectEntry& obj = resp.Keys[i];
      // A fault stays in its head: logged, the object keeps its size.
      try {
        auto h = op->HeadObject({.Bucket = bucket, .Key = obj.Key, .URLGetTimeoutSec = req.URLGetTimeoutSec});
        if (!h) {
          opLog("debug", "head url %s failed, err = %v", obj.Key, h.error().RawErr);
        } else if (h->ContentLength > 0) {
          obj.Size = h->ContentLength;
        }
      } catch (...) {
        const common::CaughtFault f = common::DescribeCurrentException();
        opLog("error", "head object panic: %v, stack: %s", f.what, f.stack);
      }
    }
  };
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (size_t w = 0; w < workers; ++w) pool.emplace_back(work);
}  // the pool joins here, once every head is done

void ObjListFileScanResultHandler(Operator* op, ReqListObjects& req, RespListObjects& resp) {
  opLog("debug", "ObjListFileScanResultHandler req.URLFastList:%v", req.URLFastList);
  if (req.URLFastList) return;
  headObjects(op, req.Bucket, req, resp);
}

std::any PrefixListFileParseLine(const std::string& line) {
  std::string prefix = splitSpaces(line)[0];
  if (prefix.empty()) opLog("error", "get prefix failed, empty prefix");
  return prefix;
}

OpResult<FileScannerHandlerLineResult> PrefixListFileHandler(Operator* op, const std::any& value, ReqListObjects& req,
                                                             RespListObjects& resp) {
  const std::string* prefix = std::any_cast<std::string>(&value);
  if (!prefix) {
    return OpFail(ErrUnsupportedFunction, Errorf("the parserRet type is not support: %v", std::string(value.type().name())));
  }
  const std::string marker = req.PrefixListMarker ? req.PrefixListMarker->NextMarker : "";
  opLog("debug", "PrefixListFileHandler list prefix:%s, listObjMark:%s, req.PrefixListMarker:%v", *prefix, marker,
        req.PrefixListMarker);
  ReqListObjects sub{.Bucket = req.Bucket,
                     .Marker = marker,
                     .MaxKeys = req.MaxKeys - static_cast<int32_t>(resp.Keys.size()),
                     .Prefix = *prefix,
                     .Retry = req.Retry,
                     .FetchMeta = req.FetchMeta,
                     .SkipOpScannerList = true};
  auto got = op->ListObjects(sub);
  if (!got) {
    opLog("debug", "list prefix %s failed, err = %v", *prefix, got.error().RawErr);
    return std::unexpected(got.error());
  }
  opLog("debug",
        "PrefixListFileHandler prefix:%s, listObjResp.key.count:%d, listObjResp.IsTruncated:%v, "
        "listObjResp.NextMarker:%v",
        *prefix, got->Keys.size(), got->IsTruncated, got->NextMarker);
  FileScannerHandlerLineResult r;
  r.NextMarker = got->NextMarker && !got->NextMarker->empty() ? *got->NextMarker
                 : !got->Keys.empty()                           ? got->Keys.back().Key
                                                                : "";
  r.CurrentLineHandleUncompleted = got->IsTruncated;
  r.Objs = std::move(got->Keys);
  return r;
}

void PrefixListFileReqRespHandler(FileScannerHandlerLineResult& r, ReqListObjects& req, RespListObjects& resp) {
  opLog("debug", "PrefixListFileReqRespHandler result:%v", req);
  resp.PrefixListMarker = ListObjMarker{};
  if (r.CurrentLineHandleUncompleted) {
    resp.PrefixListMarker->NextMarker = r.NextMarker;
  } else {
    req.PrefixListMarker = ListObjMarker{};
  }
  opLog("debug", "PrefixListFileReqRespHandler resp.PrefixListMarker:%v, req.PrefixListMarker:%v",
        resp.PrefixListMarker, req.PrefixListMarker);
  for (ObjectEntry& e : r.Objs) resp.Keys.push_back(std::move(e));
}

OpResult<std::unique_ptr<ReadCloser>> GetSrcReadCloser(ScanReader& reader, const ReqListObjects& req) {
  const common::RetryConfig* retry = req.Retry ? &*req.Retry : nullptr;
  auto names = reader.ListReaderCloser(retry);
  if (!names) {
    opLog("error", "[TableList]list scanReadCloser failed, bucket=%s err=%s", req.Bucket, names.error().RawErr.Text());
    return std::unexpected(names.error());
  }
  if (names->empty()) {
    opLog("error", "[TableList]list scanReadCloser no source reader found, bucket=%s", req.Bucket);
    return OpFail(ErrUndefined, Errorf("[TableList]list scanReadCloser no source reader found, bucket=%s", req.Bucket));
  }
  if (names->size() > 1) {
    opLog("error", "[TableList]list scanReadCloser more than one source readers found, bucket=%s", req.Bucket);
    return OpFail(ErrUndefined, Error::New("more than one source readers found"));
  }
  auto body = reader.GetReadCloser(names->front(), req.ScannerOffset, retry);
  if (!body) {
    opLog("error", "get scan read closer failed, bucket=%s err=%s", req.Bucket, body.error().RawErr.Text());
    return std::unexpected(body.error());
  }
  return body;
}

// ------------------------------------------------------------------ scanners

FileScanner::FileScanner(Operator* op, std::string filePath, std::shared_ptr<ScanReader> reader, bool prefixList)
    : op_(op), filePath_(std::move(filePath)), reader_(std::move(reader)), prefixList_(prefixList) {}

OpResult<RespHeadBucket> FileScanner::HeadBucket(const ReqHeadBucket& req) { return readerHead(*reader_, req); }
OpResult<RespHeadBucket> TableScanner::HeadBucket(const ReqHeadBucket& req) { return readerHead(*reader_, req); }
OpResult<RespHeadBucket> ArrayScanner::HeadBucket(const ReqHeadBucket& req) { return readerHead(*reader_, req); }

OpResult<RespListObjects> FileScanner::ListObjects(ReqListObjects& req) {
  const auto start = std::chrono::steady_clock::now();
  std::string status = "200";
  struct Exit {
    std::function<void()> fn;
    ~Exit() { fn(); }
  } timer{[&] { emitListTimer(start, req.Bucket, status, reader_->GetVendor()); }};

  RespListObjects resp;
  resp.Keys.reserve(static_cast<size_t>(std::max(req.MaxKeys, 0)));
  resp.ScannerOffset = req.ScannerOffset;
  auto opened = GetSrcReadCloser(*reader_, req);
  if (!opened) {
    status = common::GetStatusCodeFromError(opened.error().RawErr);
    opLog("error", "get scan read closer failed, bucket=%s err=%s", req.Bucket, opened.error().RawErr.Text());
    return std::unexpected(opened.error());
  }
  std::unique_ptr<ReadCloser> body = std::move(*opened);
  if (!body) return resp;
  struct Closer {
    ReadCloser* b;
    ~Closer() { b->Close(); }
  } closer{body.get()};

  LineReader lines(*body);
  int64_t pos = req.ScannerOffset;
  while (static_cast<int64_t>(resp.Keys.size()) < req.MaxKeys) {
    auto next = lines.next();
    if (!next) {
      opLog("error", "scan file failed, err = %v", next.error());
      return OpFail(ErrUndefined, next.error());
    }
    if (!*next) break;
    const std::string line = trimSpace((*next)->first);
    if (line.empty()) {
      pos += (*next)->second;
      continue;
    }
    std::any value = prefixList_ ? PrefixListFileParseLine(line) : ObjListFileParseLine(line);
    auto r = prefixList_ ? PrefixListFileHandler(op_, value, req, resp) : ObjListFileHandler(op_, value, req, resp);
    if (!r) {
      opLog("error", "handle line parse ret failed, err = %v", Sprintf("{OpErr:%v RawErr:%v}", r.error().OpErr, r.error().RawErr));
      return std::unexpected(r.error());
    }
    const bool unfinished = r->CurrentLineHandleUncompleted;
    if (prefixList_) {
      PrefixListFileReqRespHandler(*r, req, resp);
    } else {
      ObjListFileReqRespHandler(*r, req, resp);
    }
    if (unfinished) break;
    pos += (*next)->second;
  }
  if (!prefixList_) ObjListFileScanResultHandler(op_, req, resp);
  resp.ScannerOffset = pos;
  resp.IsTruncated = static_cast<int64_t>(resp.Keys.size()) >= req.MaxKeys;
  opLog("debug", "FileScanner ListObjects resp.ScannerOffset:%v, resp.IsTruncated:%v, resp.PrefixListMarker:%v",
        resp.ScannerOffset, resp.IsTruncated, resp.PrefixListMarker);
  return resp;
}

OpResult<RespListObjects> TableScanner::ListObjects(ReqListObjects& req) {
  const auto start = std::chrono::steady_clock::now();
  std::string status = "200";
  struct Exit {
    std::function<void()> fn;
    ~Exit() { fn(); }
  } timer{[&] { emitListTimer(start, req.Bucket, status, reader_->GetVendor()); }};

  RespListObjects resp;
  resp.ScannerOffset = req.ScannerOffset;
  auto opened = GetSrcReadCloser(*reader_, req);
  if (!opened) {
    status = common::GetStatusCodeFromError(opened.error().RawErr);
    opLog("error", "get scan read closer failed, bucket=%s err=%s", req.Bucket, opened.error().RawErr.Text());
    return std::unexpected(opened.error());
  }
  std::unique_ptr<ReadCloser> body = std::move(*opened);
  if (!body) return resp;
  LineReader lines(*body);
  int64_t pos = req.ScannerOffset;
  Error readErr;
  while (static_cast<int64_t>(resp.Keys.size()) < req.MaxKeys) {
    auto next = lines.next();
    if (!next) {
      readErr = next.error();
      break;
    }
    if (!*next) break;
    pos += (*next)->second;
    const std::string line = trimSpace((*next)->first);
    if (line.empty()) continue;
    std::any value = ObjListFileParseLine(line);
    auto r = ObjListFileHandler(op_, value, req, resp);
    if (!r) {
      body->Close();
      return std::unexpected(r.error());
    }
    ObjListFileReqRespHandler(*r, req, resp);
  }
  body->Close();
  if (readErr) {
    opLog("error", "scan file failed, err = %v", readErr);
    return OpFail(ErrUndefined, readErr);
  }
  if (!req.URLFastList) headObjects(op_, "", req, resp);
  resp.ScannerOffset = pos;
  resp.IsTruncated = static_cast<int64_t>(resp.Keys.size()) >= req.MaxKeys;
  return resp;
}

OpResult<RespListObjects> ArrayScanner::ListObjects(ReqListObjects& req) {
  RespListObjects resp;
  const common::RetryConfig* retry = req.Retry ? &*req.Retry : nullptr;
  auto files = reader_->ListReaderCloser(retry);
  if (!files) {
    opLog("error", "[ArrayList]list scanReadCloser failed, bucket=%s err=%s", req.Bucket, files.error().RawErr.Text());
    return std::unexpected(files.error());
  }
  int64_t i = req.ScannerOffset;
  int64_t room = req.MaxKeys;
  bool markerFound = false;
  const auto count = static_cast<int64_t>(files->size());
  while (i < count) {
    const std::string& name = (*files)[static_cast<size_t>(i)];
    std::vector<server::model::ObjectEntry> records;
    {
      auto body = reader_->GetReadCloser(name, 0, retry);
      if (!body) {
        opLog("error", "[ArrayList]read scanReadCloser failed, bucket=%s err=%s", req.Bucket, body.error().RawErr.Text());
        return std::unexpected(body.error());
      }
      if (*body) {
        auto text = http::ReadAll(**body);
        (*body)->Close();
        if (!text) {
          opLog("error", "[ArrayList]read scanReadCloser failed, bucket=%s err=%s", req.Bucket, text.error().Text());
          return OpFail(ErrUndefined, text.error());
        }
        auto decoded = server::model::UnmarshalEntries(*text);
        if (!decoded) {
          opLog("error", "[ArrayList]read scanReadCloser failed, bucket=%s err=%s", req.Bucket, decoded.error().Text());
          return OpFail(ErrUndefined, decoded.error());
        }
        records = std::move(*decoded);
      }
      opLog("info", "read scan ReadCloser(%s) done, %d objs found.", name, records.size());
    }
    size_t startAt = 0;
    if (!req.Marker.empty() && !markerFound) {
      for (size_t k = 0; k < records.size(); ++k) {
        if (records[k].Key == req.Marker) {
          markerFound = true;
          startAt = k + 1;
          break;
        }
      }
    }
    size_t end = records.size();
    bool cut = false;
    if (static_cast<int64_t>(end - startAt) > room) {
      end = startAt + static_cast<size_t>(room);
      cut = true;
      resp.NextMarker = records[end - 1].Key;
      resp.IsTruncated = true;
    }
    for (size_t k = startAt; k < end; ++k) {
      auto e = NewObjectEntryFromPackObj(records[k]);
      if (!e) return OpFail(ErrUndefined, e.error());
      resp.Keys.push_back(std::move(*e));
    }
    room -= static_cast<int64_t>(end - startAt);
    if (room == 0) {
      if (!cut) ++i;
      break;
    }
    ++i;
  }
  if (i < count) resp.IsTruncated = true;
  resp.ScannerOffset = i;
  return resp;
}

// ------------------------------------------------------------------ choice

std::unique_ptr<Scanner> NewScanner(Operator* op, const std::shared_ptr<server::model::ScannerInfo>& info) {
  if (!op || !info) return nullptr;
  std::shared_ptr<ScanReader> reader = NewScanReader(info);
  if (!reader) return nullptr;
  switch (info->Type) {
    case common::ScannerType::TableScan:
      return std::make_unique<TableScanner>(op, reader);
    case common::ScannerType::ArrayScan:
      return std::make_unique<ArrayScanner>(op, reader);
    case common::ScannerType::FileScan:
      if (!info->Endpoint.KeyListFile.empty())
        return std::make_unique<FileScanner>(op, info->Endpoint.KeyListFile, reader, false);
      if (!info->Endpoint.PrefixListFile.empty())
        return std::make_unique<FileScanner>(op, info->Endpoint.PrefixListFile, reader, true);
      return nullptr;
    case common::ScannerType::BucketInventoryScan:
      return std::make_unique<InventoryScan>(op, info->Endpoint.BucketInventoryManifest);
    default:
      return nullptr;
  }
}

}  // namespace convoy::api
