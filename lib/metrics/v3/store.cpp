#include "lib/metrics/v3/store.h"

#include "lib/metrics/v3/client.h"
#include "lib/metrics/v3/diag.h"
#include "lib/platform/format.h"

namespace metrics::v3 {

// ---- cursor -------------------------------------------------------------------

cursor::cursor(metric* m, std::vector<std::string> idx) : index(std::move(idx)), owner(m) {}

convoy::Error cursor::Emit(std::vector<Value> vs) {
  for (Value& v : vs) owner->owner().walkValue(*this, std::move(v));
  return {};
}

size_t cursor::send(Buffer& b, int64_t nowNanos) {
  size_t n = 0;
  for (auto& node : values.nodes()) {
    for (const Value& v : node->marshal(nowNanos)) {
      marshalEntry(b, prefix, v.suffix, v.kind, v.value, v.valuef, globalTagLiteral, owner->tags(), index);
      n++;
    }
  }
  return n;
}

void cursor::GC(int64_t thresholdNanos) {
  int removed = values.removeOlderThan(thresholdNanos);
  if (removed > 0) gcCount.fetch_add(static_cast<uint32_t>(removed));
}

bool cursor::IsExpired() const { return gcCount.load() > 0 && values.empty(); }

namespace {

// Packs the series' values into packets below kMaxPacket bytes (and 65535
// entries) and hands each to the sender.
class packer {
 public:
  packer(sender& out, int64_t now) : out_(out), now_(now), buf_(newDatagram()) {}
  ~packer() {
    flush();
    putDatagram(std::move(buf_));
  }
  void add(cursor& c) {
    size_t mark = buf_.size();
    size_t before = count_;
    count_ += c.send(buf_, now_);
    if (buf_.size() > kMaxPacket && before > 0) {
      // This series goes into the next packet.
      Buffer rest = buf_.substr(mark);
      buf_.resize(mark);
      size_t added = count_ - before;
      count_ = before;
      flush();
      buf_.append(rest);
      count_ = added;
    }
    if (buf_.size() > kMaxPacket || count_ >= 65535) flush();
  }
  void flush() {
    if (buf_.size() <= 3) return;
    FillArrayHeader(buf_, 0, static_cast<uint16_t>(count_));
    out_.emit(buf_);
    buf_.resize(3);
    count_ = 0;
  }

 private:
  sender& out_;
  int64_t now_;
  Buffer buf_;
  size_t count_ = 0;
};

}  // namespace

// ---- kdTree (one shard) ---------------------------------------------------------

kdTree::kdTree(size_t d, metric* m, int64_t forceDrop, Validator validator)
    : d_(d), metric_(m), forceDrop_(forceDrop), validator_(std::move(validator)) {}

convoy::Result<std::shared_ptr<cursor>> kdTree::Get(std::span<const std::string> tags) {
  {
    std::shared_lock lock(mu_);
    auto it = series_.find(tags);
    if (it != series_.end()) return it->second;
  }
  CONVOY_TRY(validator_(tags));
  if (forceDrop_ > 0 && nodeNum_.load() >= forceDrop_) {
    convoy::Error err = convoy::Errorf("%s watermark at %d, dropped", metric_->name(), forceDrop_);
    if (!printed_.exchange(true)) diag::log(convoy::Sprintf("%s", err));
    return convoy::Unexpected(err);
  }
  std::unique_lock lock(mu_);
  auto it = series_.find(tags);
  if (it != series_.end()) return it->second;
  auto c = std::make_shared<cursor>(metric_, std::vector<std::string>(tags.begin(), tags.end()));
  metric_->storeCursor(*c);
  series_.emplace(c->index, c);
  chain_.push_back(c);
  nodeNum_.fetch_add(1);
  return c;
}

void kdTree::Send(int64_t nowNanos) {
  std::vector<std::shared_ptr<cursor>> chain;
  {
    std::shared_lock lock(mu_);
    chain.assign(chain_.rbegin(), chain_.rend());
  }
  if (chain.empty()) return;
  packer p(metric_->owner().out(), nowNanos);
  for (auto& c : chain) p.add(*c);
}

void kdTree::GC(int64_t nowNanos) {
  std::vector<std::shared_ptr<cursor>> all;
  {
    std::shared_lock lock(mu_);
    all = chain_;
  }
  if (all.empty()) return;
  int64_t threshold = nowNanos - std::chrono::duration_cast<std::chrono::nanoseconds>(metric_->owner().expiry()).count();
  size_t expired = 0;
  for (auto& c : all) {
    c->GC(threshold);
    if (c->IsExpired()) expired++;
  }
  if (expired == 0 || static_cast<double>(expired) / static_cast<double>(all.size()) < client::kGCThreshold) return;
  // Rebuild: the expired series go; a series made meanwhile stays.
  std::unique_lock lock(mu_);
  size_t dropped = 0;
  std::erase_if(chain_, [&](const std::shared_ptr<cursor>& c) {
    if (!c->IsExpired()) return false;
    series_.erase(c->index);
    dropped++;
    return true;
  });
  nodeNum_.fetch_sub(static_cast<int64_t>(dropped));
}

// ---- shardingCollector -----------------------------------------------------------

shardingCollector::shardingCollector(size_t d, metric* m, int64_t forceDrop, Validator validator) {
  shards_.reserve(kShards);
  for (int i = 0; i < kShards; i++) shards_.push_back(std::make_unique<kdTree>(d, m, forceDrop, validator));
}

size_t shardingCollector::shardOf(std::span<const std::string> tags) {
  uint32_t h = hashNew();
  for (const auto& t : tags) h = hashAdd(h, t);
  return h & (kShards - 1);
}

convoy::Result<std::shared_ptr<cursor>> shardingCollector::Get(std::span<const std::string> tags) {
  return shards_[shardOf(tags)]->Get(tags);
}

void shardingCollector::Send(int64_t nowNanos) {
  for (auto& s : shards_) s->Send(nowNanos);
}

void shardingCollector::GC(int64_t nowNanos) {
  for (auto& s : shards_) s->GC(nowNanos);
}

int64_t shardingCollector::seriesCount() const {
  int64_t n = 0;
  for (auto& s : shards_) n += s->seriesCount();
  return n;
}

// ---- mMap -----------------------------------------------------------------------

convoy::Result<std::shared_ptr<cursor>> mMap::Get(std::span<const std::string> tags) {
  CONVOY_TRY(validator_(tags));
  thread_local std::string key;
  key.clear();
  for (const auto& t : tags) {
    key.append(std::to_string(t.size())).push_back(':');
    key.append(t);
  }
  {
    std::shared_lock lock(mu_);
    auto it = m_.find(key);
    if (it != m_.end()) return it->second;
  }
  std::unique_lock lock(mu_);
  auto [it, inserted] = m_.try_emplace(key);
  if (inserted) {
    it->second = std::make_shared<cursor>(metric_, std::vector<std::string>(tags.begin(), tags.end()));
    metric_->storeCursor(*it->second);
    nodeNum_.fetch_add(1);
  }
  return it->second;
}

void mMap::Send(int64_t nowNanos) {
  std::vector<std::shared_ptr<cursor>> all;
  {
    std::shared_lock lock(mu_);
    for (auto& [k, c] : m_) all.push_back(c);
  }
  for (auto& c : all) {
    packer p(metric_->owner().out(), nowNanos);
    p.add(*c);
  }
}

std::unique_ptr<collector> newShardingCollector(size_t d, metric* m, int64_t forceDrop, Validator validator) {
  return std::make_unique<shardingCollector>(d, m, forceDrop, std::move(validator));
}

std::unique_ptr<collector> newMap(size_t, metric* m, int64_t, Validator validator) {
  return std::make_unique<mMap>(m, std::move(validator));
}

}  // namespace metrics::v3
