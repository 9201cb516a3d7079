// Listing of the S3 operator: the multi-prefix walk over one-prefix listings,
// each either the paged listing, the scanner, or the file-bucket walk.
#include "api/list_multi_prefix.h"
#include "api/op_log.h"
#include "api/s3v4_calls.h"
#include "api/s3v4_operator.h"

namespace convoy::api {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URL query component: "+" is a blank, "%XX" a byte.
Result<std::string> queryUnescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size() || hexDigit(s[i + 1]) < 0 || hexDigit(s[i + 2]) < 0) {
        std::string bad = s.substr(i, std::min<size_t>(3, s.size() - i));
        return Unexpected(Error::New("invalid URL escape \"" + bad + "\""));
      }
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool hasSuffix(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), std::string::npos, suffix) == 0;
}

}  // namespace

void urlDecodeObjectsKey(objstore::s3::ListObjectsOutput& out) {
  for (objstore::s3::ListedObject& o : out.Contents) {
    if (!o.Key) continue;
    auto d = queryUnescape(*o.Key);
    if (!d) {
      opLog("error", "decode key failed, err = %s", d.error().Text());
      if (auto m = common::GetMetricsClientV2()) m->EmitCounter("s3.list.name.decode", 1, {{"status", "fail"}});
      continue;
    }
    if (d->empty()) continue;
    o.Key = std::move(*d);
    if (auto m = common::GetMetricsClientV2()) m->EmitCounter("s3.list.name.decode", 1, {{"status", "success"}});
  }
  if (out.NextMarker) {
    auto d = queryUnescape(*out.NextMarker);
    if (!d) {
      opLog("error", "decode nextMarker failed, err = %s", d.error().Text());
    } else if (!d->empty()) {
      out.NextMarker = std::move(*d);
    }
  }
}

OpResult<RespListObjects> S3v4Operator::ListObjects(ReqListObjects& req) {
  return listMultiPrefix(req, [this](ReqListObjects& r) { return ListObjectsWithOnePrefix(r); });
}

OpResult<RespListObjects> S3v4Operator::ListObjectsWithOnePrefix(ReqListObjects& req) {
  if (fileBktScan_.load()) {
    opLog("debug", "ListObjectsWithOnePrefix fileBktScan");
    return ListObjectsOfFileBucket(req, [this](const std::string& level, const std::string& marker, int32_t count,
                                               const ReqListObjects& r) {
      return deepScanList(level, marker, count, r);
    });
  }
  if (scanner_ && !req.SkipOpScannerList) {
    opLog("debug", "ListObjectsWithOnePrefix scanner type:%v", scanner_->TypeName());
    return scanner_->ListObjects(req);
  }
  return pagedList(req);
}

OpResult<RespListObjects> S3v4Operator::pagedList(const ReqListObjects& req) {
  const std::string encoding = isEncodingTypeURL_ ? "url" : "none";
  Error final;
  struct ListTimer {
    const ReqListObjects& req;
    const std::string& encoding;
    const Error& final;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~ListTimer() {
      auto m = common::GetMetricsClientV2();
      if (!m) return;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      m->EmitTimer(s3v4::kTimerMetric, static_cast<double>(ms.count()),
                   {{"op", "ListObjects"}, {"bucket", req.Bucket}, {"protocol", "s3"}, {"EncodingType", encoding},
                    {"status_code", common::GetStatusCodeFromError(final)}});
    }
  } timer{req, encoding, final};

  std::string marker = req.Marker;
  RespListObjects resp;
  while (true) {
    objstore::s3::ListObjectsInput in{.Bucket = req.Bucket,
                                      .Marker = marker,
                                      .Prefix = req.Prefix,
                                      .Delimiter = std::nullopt,
                                      .MaxKeys = req.MaxKeys,
                                      .EncodingType = isEncodingTypeURL_ ? std::optional<std::string>("url")
                                                                         : std::nullopt,
                                      .RequestPayer = isRequestPayer_};
    std::optional<objstore::s3::ListObjectsOutput> page;
    final = common::Retry(s3v4::retryOf(req.Retry), [&]() -> Error {
      auto out = client_->ListObjects(Background(), in);
      Error err = out ? Error{} : Errorf("[s3v4]list objects failed, req: %+v, err: %s", req, out.error().Text());
      s3v4::emitCounter({{"op", "ListObjects"},
                         {"bucket", req.Bucket},
                         {"protocol", "s3"},
                         {"EncodingType", encoding},
                         {"status_code", common::GetStatusCodeFromError(out ? Error{} : out.error())}});
      if (out) page = std::move(*out);
      return err;
    });
    if (final || !page || !page->Name) {
      opLog("error", "list obj resp = nil or resp.Name = nil");
      return OpFail(ErrUndefined, final);
    }
    if (isEncodingTypeURL_) urlDecodeObjectsKey(*page);
    resp.NextMarker = page->NextMarker;
    if (page->IsTruncated) resp.IsTruncated = *page->IsTruncated;
    for (const objstore::s3::ListedObject& o : page->Contents) {
      const std::string key = o.Key.value_or("");
      const TimePoint mtime = o.LastModified.value_or(TimePoint{});
      if (req.Suffix && !req.Suffix->empty() && !hasSuffix(key, *req.Suffix)) continue;
      if (req.BeginTime && *req.BeginTime != TimePoint{} && mtime < *req.BeginTime) continue;
      if (req.EndTime && *req.EndTime != TimePoint{} && mtime > *req.EndTime) continue;
      ObjectEntry e;
      e.Key = key;
      e.Size = o.Size;
      e.Etag = o.ETag.value_or("");
      e.Mtime = mtime;
      resp.Keys.push_back(std::move(e));
    }
    if (static_cast<int64_t>(resp.Keys.size()) >= req.MaxKeys || page->Contents.empty() || !page->IsTruncated ||
        !*page->IsTruncated)
      break;
    marker = page->Contents.back().Key.value_or("");
    if (page->NextMarker && !page->NextMarker->empty()) marker = *page->NextMarker;
  }
  return resp;
}

OpResult<fbLevelPage> S3v4Operator::deepScanList(const std::string& level, const std::string& marker, int32_t count,
                                                 const ReqListObjects& req) {
  objstore::s3::ListObjectsInput in{.Bucket = req.Bucket,
                                    .Marker = marker,
                                    .Prefix = level,
                                    .Delimiter = "/",
                                    .MaxKeys = count,
                                    .EncodingType = std::nullopt,
                                    .RequestPayer = isRequestPayer_};
  std::optional<objstore::s3::ListObjectsOutput> page;
  Error final = common::Retry(s3v4::retryOf(req.Retry), [&]() -> Error {
    auto out = client_->ListObjects(Background(), in);
    Error err = out ? Error{} : Errorf("[s3v4]list objects failed, req: %+v, err: %s", req, out.error().Text());
    s3v4::emitAttempt("ListObjects", req.Bucket, common::GetStatusCodeFromError(out ? Error{} : out.error()));
    if (out) page = std::move(*out);
    return err;
  });
  if (final || !page || !page->Name) {
    opLog("error", "list obj resp = nil or resp.Name = nil");
    return OpFail(ErrUndefined, final);
  }
  fbLevelPage out;
  out.truncated = page->IsTruncated.value_or(false);
  out.nextMarker = page->NextMarker.value_or("");
  for (const std::string& p : page->CommonPrefixes) {
    // A prefix at or before the marker was walked already (stores differ in
    // whether they repeat it after a marker inside it).
    if (p > level && (marker.empty() || p > marker)) out.entries.push_back({ObjectEntry{.Key = p}, true});
  }
  for (const objstore::s3::ListedObject& o : page->Contents) {
    ObjectEntry e;
    e.Key = o.Key.value_or("");
    e.Size = o.Size;
    e.Etag = o.ETag.value_or("");
    e.Mtime = o.LastModified.value_or(TimePoint{});
    out.entries.push_back({std::move(e), false});
  }
  return out;
}

}  // namespace convoy::api
