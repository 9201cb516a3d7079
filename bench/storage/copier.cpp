#include "bench/storage/copier.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/objstore/crc64.h"
#include "lib/platform/format.h"

namespace convoy::bench::storage {
namespace {

constexpr size_t kReadBuffer = 256 << 10;

// Takes exactly `limit` bytes of a body, counting them and (when asked)
// computing their CRC-64 on the way. A body that ends early, or fails, is an
// error the reader remembers, so the caller can tell a source fault from a
// target fault after the target operation returns.
class TapReader final : public http::Reader {
 public:
  TapReader(http::Reader* body, int64_t limit, bool crc) : body_(body), limit_(limit), crc_(crc) {}

  Result<size_t> Read(std::span<char> buf) override {
    if (got_ >= limit_) return size_t{0};
    if (!body_) return fail(Errorf("the source gave no body for %d bytes", limit_));
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), limit_ - got_));
    auto n = body_->Read(buf.first(want));
    if (!n) return fail(Errorf("read source: %s", n.error().Text()));
    if (*n == 0) return fail(Errorf("the source body ended after %d of %d bytes", got_, limit_));
    if (crc_) sum_ = objstore::ECMATable().Update(sum_, buf.data(), *n);
    got_ += static_cast<int64_t>(*n);
    return *n;
  }

  const Error& err() const { return err_; }
  int64_t got() const { return got_; }
  uint64_t crc() const { return sum_; }

 private:
  std::unexpected<Error> fail(Error e) {
    if (!err_) err_ = e;
    return std::unexpected<Error>(std::move(e));
  }

  http::Reader* body_;
  int64_t limit_;
  bool crc_;
  int64_t got_ = 0;
  uint64_t sum_ = 0;
  Error err_{};
};

// A GET's reply, also when it comes with "need to handle" (a body without a
// usable length, which is read as one stream all the same).
api::OpResult<api::RespGetObject> getBody(api::Operator& op, const api::ReqGetObject& req) {
  auto g = op.GetObject(req);
  if (!g && g.error().OpErr == api::ErrNeedToHandle && g.error().Resp) return std::move(*g.error().Resp);
  return g;
}

void closeBody(api::RespGetObject& r) {
  if (r.Body) r.Body->Close();
}

// Whether a finished body has nothing left: a source that gives more bytes
// than its head announced has changed under the copy.
Error expectEnd(api::RespGetObject& r) {
  if (!r.Body) return {};
  char extra[64];
  auto n = r.Body->Read(std::span<char>(extra, sizeof extra));
  if (!n) return Errorf("read source: %s", n.error().Text());
  if (*n > 0) return Error::New("the source body is longer than its head announced");
  return {};
}

std::optional<uint64_t> parseCrc(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return v;
}

Error rawOf(const api::WrapError& w) { return w.RawErr ? w.RawErr : w.OpErr; }

}  // namespace

std::string BucketOf(const server::model::ObjectEndpoint& ep) {
  if (ep.Type == common::ProtoVersion::Local && !ep.BucketName.empty() && ep.BucketName.back() != '/')
    return ep.BucketName + "/";
  return ep.BucketName;
}

// One object copied in parts read by ranges, the parts run by any worker.
struct RangedUpload {
  api::ObjectEntry entry;
  std::string dstKey;
  int64_t size = 0;
  std::optional<uint64_t> srcCrc;
  bool urlRange = false;
  std::string uploadID;
  std::vector<api::CompletedPart> parts;
  std::vector<uint64_t> crcs;
  std::vector<int64_t> lens;
  std::atomic<int64_t> remaining{0};
  std::mutex mu;
  Error err{};  // the first part failure

  void failWith(Error e) {
    std::lock_guard<std::mutex> l(mu);
    if (!err) err = std::move(e);
  }
  bool failed() {
    std::lock_guard<std::mutex> l(mu);
    return static_cast<bool>(err);
  }
};

struct Copier::State {
  api::Operator& src;
  api::Operator& dst;
  server::model::ObjectEndpoint srcEp;
  server::model::ObjectEndpoint dstEp;
  CopyOptions opts;
  OutcomeFn outcome;
  std::string srcBucket;
  std::string dstBucket;

  std::mutex mu;
  std::condition_variable wake;     // work queued, or everything finished
  std::condition_variable notFull;  // room in the object queue
  std::deque<api::ObjectEntry> objects;
  std::deque<std::function<void()>> parts;  // served before new objects
  bool listingDone = false;
  int64_t pending = 0;  // listed objects without an outcome yet

  std::atomic<int64_t> copied{0}, failed{0}, bytes{0};

  State(api::Operator& s, const server::model::ObjectEndpoint& se, api::Operator& d,
        const server::model::ObjectEndpoint& de, CopyOptions o, OutcomeFn fn)
      : src(s), dst(d), srcEp(se), dstEp(de), opts(std::move(o)), outcome(std::move(fn)) {
    srcBucket = BucketOf(srcEp);
    dstBucket = BucketOf(dstEp);
    opts.concurrency = std::max(1, opts.concurrency);
    opts.partSize = std::max<int64_t>(1, opts.partSize);
    opts.pageSize = std::max<int32_t>(1, opts.pageSize);
  }

  const common::RetryConfig* retry() const { return &opts.retry; }

  bool dstTakesParts() const {
    const std::string t = dst.Type();
    return t != "file_operator" && t != "http_operator";
  }
  // The older Nox protocol answers every GET with the whole object.
  bool srcReadsRanges(const api::RespHeadObject& head) const {
    const std::string t = src.Type();
    if (t == "nox_v1_operator") return false;
    if (t == "http_operator") return head.URLSupportRange;
    return true;
  }

  void record(const std::string& key, int64_t size, const Error& err) {
    if (err) {
      failed.fetch_add(1);
    } else {
      copied.fetch_add(1);
      bytes.fetch_add(size);
    }
    if (outcome) outcome(key, err);
    std::lock_guard<std::mutex> l(mu);
    if (--pending == 0 && listingDone) wake.notify_all();
  }

  // ---------------------------------------------------------------- verify

  // The target's CRC-64 computed from its bytes, for targets that report none.
  Result<uint64_t> readBack(const std::string& key, int64_t size) {
    auto g = getBody(dst, {.Bucket = dstBucket, .Key = key, .Retry = opts.retry});
    if (!g) return Unexpected(Errorf("read the target back: %s", rawOf(g.error()).Text()));
    uint64_t crc = 0;
    int64_t got = 0;
    if (g->Body) {
      std::vector<char> buf(kReadBuffer);
      while (true) {
        auto n = g->Body->Read(std::span<char>(buf.data(), buf.size()));
        if (!n) {
          closeBody(*g);
          return Unexpected(Errorf("read the target back: %s", n.error().Text()));
        }
        if (*n == 0) break;
        crc = objstore::ECMATable().Update(crc, buf.data(), *n);
        got += static_cast<int64_t>(*n);
      }
      closeBody(*g);
    }
    if (got != size) return Unexpected(Errorf("the target read back %d bytes, the source has %d", got, size));
    return crc;
  }

  Error verify(const std::string& dstKey, int64_t size, uint64_t want) {
    auto h = dst.HeadObject({.Bucket = dstBucket, .Key = dstKey, .Retry = opts.retry});
    if (!h) return Errorf("head the target: %s", rawOf(h.error()).Text());
    if (h->ContentLength != size) return Errorf("the target holds %d bytes, the source %d", h->ContentLength, size);
    uint64_t got = 0;
    if (auto reported = parseCrc(h->Crc64)) {
      got = *reported;
    } else if (h->Crc64 && !h->Crc64->empty()) {
      return Errorf("the target reports an unreadable CRC-64 %q", *h->Crc64);
    } else {
      CONVOY_ASSIGN_OR_RETURN(got, readBack(dstKey, size));
    }
    if (got != want) return Errorf("CRC-64 mismatch: source %d, target %d", want, got);
    return {};
  }

  // ---------------------------------------------------------------- copies

  std::string targetKey(const api::ObjectEntry& e) const {
    return dstEp.Prefix + (e.ReName.empty() ? e.Key : e.ReName);
  }

  void copyObject(const api::ObjectEntry& e) {
    if (!e.ErrMsg.empty()) return record(e.Key, 0, Error::New(e.ErrMsg));
    auto h = src.HeadObject({.Bucket = srcBucket, .Key = e.Key, .Retry = opts.retry});
    if (!h) return record(e.Key, 0, Errorf("head the source: %s", rawOf(h.error()).Text()));
    const int64_t size = h->ContentLength;
    if (size < 0) return record(e.Key, 0, Error::New("the source announces no length"));
    const std::optional<uint64_t> srcCrc = parseCrc(h->Crc64);
    const std::string dstKey = targetKey(e);
    if (size <= opts.partSize || !dstTakesParts()) return record(e.Key, size, copySingle(e, dstKey, size, srcCrc));
    if (srcReadsRanges(*h)) return startRanged(e, dstKey, size, srcCrc, h->URLSupportRange);
    record(e.Key, size, copySequential(e, dstKey, size, srcCrc));
  }

  // One GET streamed into one PUT.
  Error copySingle(const api::ObjectEntry& e, const std::string& dstKey, int64_t size,
                   std::optional<uint64_t> srcCrc) {
    uint64_t computed = 0;
    if (size == 0) {
      http::StringReader empty("");
      auto p = dst.PutObject({.Bucket = dstBucket, .Key = dstKey, .Length = 0, .Body = &empty});
      if (!p) return Errorf("put the target: %s", rawOf(p.error()).Text());
    } else {
      auto g = getBody(src, {.Bucket = srcBucket, .Key = e.Key, .Retry = opts.retry});
      if (!g) return Errorf("get the source: %s", rawOf(g.error()).Text());
      TapReader tap(g->Body.get(), size, !srcCrc);
      auto p = dst.PutObject({.Bucket = dstBucket, .Key = dstKey, .Length = size, .Body = &tap});
      Error end = (tap.err() || !p) ? Error{} : expectEnd(*g);
      closeBody(*g);
      if (tap.err()) return tap.err();
      if (!p) return Errorf("put the target: %s", rawOf(p.error()).Text());
      if (tap.got() != size) return Errorf("the target took %d of %d bytes", tap.got(), size);
      if (end) return end;
      computed = tap.crc();
    }
    return verify(dstKey, size, srcCrc.value_or(computed));
  }

  std::vector<int64_t> partLengths(int64_t size) const {
    std::vector<int64_t> lens;
    for (int64_t off = 0; off < size; off += opts.partSize) lens.push_back(std::min(opts.partSize, size - off));
    return lens;
  }

  // A multipart upload fed from one GET, part after part (sources that cannot
  // read by ranges).
  Error copySequential(const api::ObjectEntry& e, const std::string& dstKey, int64_t size,
                       std::optional<uint64_t> srcCrc) {
    auto c = dst.CreateUpload({.Bucket = dstBucket, .Key = dstKey, .Retry = opts.retry});
    if (!c) return Errorf("create the upload: %s", rawOf(c.error()).Text());
    const std::string id = c->UploadID;
    auto abort = [&](Error err) {
      (void)dst.AbortUpload({.Bucket = dstBucket, .Key = dstKey, .UploadID = id});
      return err;
    };
    auto g = getBody(src, {.Bucket = srcBucket, .Key = e.Key, .Retry = opts.retry});
    if (!g) return abort(Errorf("get the source: %s", rawOf(g.error()).Text()));
    std::vector<api::CompletedPart> parts;
    uint64_t crc = 0;
    const std::vector<int64_t> lens = partLengths(size);
    for (size_t i = 0; i < lens.size(); ++i) {
      TapReader tap(g->Body.get(), lens[i], !srcCrc);
      auto u = dst.UploadPart({.Bucket = dstBucket, .Key = dstKey, .UploadID = id, .Body = &tap, .Length = lens[i],
                               .PartID = static_cast<int32_t>(i + 1)});
      if (tap.err() || !u) {
        closeBody(*g);
        return abort(tap.err() ? tap.err() : Errorf("upload part %d: %s", i + 1, rawOf(u.error()).Text()));
      }
      parts.push_back(u->Part);
      crc = objstore::CRC64Combine(crc, tap.crc(), static_cast<uint64_t>(lens[i]));
    }
    Error end = expectEnd(*g);
    closeBody(*g);
    if (end) return abort(end);
    auto done = dst.CompleteUpload({.Bucket = dstBucket, .Key = dstKey, .UploadID = id, .Parts = parts,
                                    .Retry = opts.retry});
    if (!done) return abort(Errorf("complete the upload: %s", rawOf(done.error()).Text()));
    return verify(dstKey, size, srcCrc.value_or(crc));
  }

  // A multipart upload whose parts are queued for every worker, each part
  // read from the source with its own ranged GET.
  void startRanged(const api::ObjectEntry& e, const std::string& dstKey, int64_t size,
                   std::optional<uint64_t> srcCrc, bool urlRange) {
    auto c = dst.CreateUpload({.Bucket = dstBucket, .Key = dstKey, .Retry = opts.retry});
    if (!c) return record(e.Key, size, Errorf("create the upload: %s", rawOf(c.error()).Text()));
    auto up = std::make_shared<RangedUpload>();
    up->entry = e;
    up->dstKey = dstKey;
    up->size = size;
    up->srcCrc = srcCrc;
    up->urlRange = urlRange;
    up->uploadID = c->UploadID;
    up->lens = partLengths(size);
    up->parts.resize(up->lens.size());
    up->crcs.resize(up->lens.size());
    up->remaining.store(static_cast<int64_t>(up->lens.size()));
    {
      std::lock_guard<std::mutex> l(mu);
      for (size_t i = 0; i < up->lens.size(); ++i) parts.push_back([this, up, i] { runPart(up, i); });
    }
    wake.notify_all();
  }

  void runPart(const std::shared_ptr<RangedUpload>& up, size_t i) {
    if (!up->failed()) {
      int64_t offset = 0;
      for (size_t k = 0; k < i; ++k) offset += up->lens[k];
      // The range asked ends one byte past the part (the operators' range
      // convention); the tap takes the part's bytes and no more.
      auto g = getBody(src, {.Bucket = srcBucket, .Key = up->entry.Key, .Offset = offset, .Length = up->lens[i],
                             .Retry = opts.retry, .URLUseRange = up->urlRange});
      if (!g) {
        up->failWith(Errorf("get part %d of the source: %s", i + 1, rawOf(g.error()).Text()));
      } else {
        TapReader tap(g->Body.get(), up->lens[i], !up->srcCrc);
        auto u = dst.UploadPart({.Bucket = dstBucket, .Key = up->dstKey, .UploadID = up->uploadID, .Body = &tap,
                                 .Length = up->lens[i], .PartID = static_cast<int32_t>(i + 1)});
        closeBody(*g);
        if (tap.err()) {
          up->failWith(tap.err());
        } else if (!u) {
          up->failWith(Errorf("upload part %d: %s", i + 1, rawOf(u.error()).Text()));
        } else {
          std::lock_guard<std::mutex> l(up->mu);
          up->parts[i] = u->Part;
          up->crcs[i] = tap.crc();
        }
      }
    }
    if (up->remaining.fetch_sub(1) == 1) finishRanged(*up);
  }

  void finishRanged(RangedUpload& up) {
    auto abort = [&](Error err) {
      (void)dst.AbortUpload({.Bucket = dstBucket, .Key = up.dstKey, .UploadID = up.uploadID});
      return err;
    };
    Error err = up.err;
    if (err) {
      err = abort(err);
    } else {
      auto done = dst.CompleteUpload({.Bucket = dstBucket, .Key = up.dstKey, .UploadID = up.uploadID,
                                      .Parts = up.parts, .Retry = opts.retry});
      if (!done) {
        err = abort(Errorf("complete the upload: %s", rawOf(done.error()).Text()));
      } else {
        uint64_t crc = 0;
        for (size_t i = 0; i < up.crcs.size(); ++i)
          crc = objstore::CRC64Combine(crc, up.crcs[i], static_cast<uint64_t>(up.lens[i]));
        err = verify(up.dstKey, up.size, up.srcCrc.value_or(crc));
      }
    }
    record(up.entry.Key, up.size, err);
  }

  // ---------------------------------------------------------------- run

  void worker() {
    while (true) {
      std::function<void()> part;
      std::optional<api::ObjectEntry> obj;
      {
        std::unique_lock<std::mutex> l(mu);
        wake.wait(l, [&] { return !parts.empty() || !objects.empty() || (listingDone && pending == 0); });
        if (!parts.empty()) {
          part = std::move(parts.front());
          parts.pop_front();
        } else if (!objects.empty()) {
          obj = std::move(objects.front());
          objects.pop_front();
          notFull.notify_one();
        } else {
          return;
        }
      }
      if (part) {
        part();
      } else {
        copyObject(*obj);
      }
    }
  }

  // Pages through the source the way the task engine does; every listed
  // entry is queued as soon as there is room.
  Error list() {
    api::ReqListObjects base{.Bucket = srcBucket, .MaxKeys = opts.pageSize, .Retry = opts.retry};
    if (!srcEp.Prefix.empty()) base.Prefix = srcEp.Prefix;
    if (!srcEp.Suffix.empty()) base.Suffix = srcEp.Suffix;
    base.PrefixList = srcEp.PrefixList;
    base.URLListConcurrency = opts.concurrency;
    const size_t room = static_cast<size_t>(opts.concurrency) * 4;
    while (true) {
      api::ReqListObjects req = base;
      auto r = src.ListObjects(req);
      if (!r) return Errorf("list the source: %s", rawOf(r.error()).Text());
      for (api::ObjectEntry& e : r->Keys) {
        std::unique_lock<std::mutex> l(mu);
        notFull.wait(l, [&] { return objects.size() < room; });
        objects.push_back(e);
        ++pending;
        wake.notify_one();
      }
      if (r->Keys.empty() || !r->IsTruncated) return {};
      base.Marker = (r->NextMarker && !r->NextMarker->empty()) ? *r->NextMarker : r->Keys.back().Key;
      base.NextPrefix = r->NextPrefix;
      base.ScannerOffset = r->ScannerOffset;
      base.PrefixListMarker = r->PrefixListMarker;
      base.BucketInventoryMarker = r->BucketInventoryMarker;
    }
  }
};

Copier::Copier(api::Operator& src, const server::model::ObjectEndpoint& srcEp, api::Operator& dst,
               const server::model::ObjectEndpoint& dstEp, CopyOptions opts, OutcomeFn outcome)
    : s_(std::make_unique<State>(src, srcEp, dst, dstEp, std::move(opts), std::move(outcome))) {}

Copier::~Copier() = default;

CopySummary Copier::Run() {
  CopySummary out;
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < s_->opts.concurrency; ++i) workers.emplace_back([this] { s_->worker(); });
    out.listErr = s_->list();
    {
      std::lock_guard<std::mutex> l(s_->mu);
      s_->listingDone = true;
    }
    s_->wake.notify_all();
  }
  out.copied = s_->copied.load();
  out.failed = s_->failed.load();
  out.bytes = s_->bytes.load();
  return out;
}

}  // namespace convoy::bench::storage
