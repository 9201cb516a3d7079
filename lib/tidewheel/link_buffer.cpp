#include "lib/tidewheel/link_buffer.h"

#include <algorithm>
#include <cstring>

#include "lib/platform/format.h"

namespace tidewheel {
namespace {

LinkNode* newNode(int size) {
  auto* n = new LinkNode();
  if (size <= 0) {
    n->readonly = true;
    return n;
  }
  size = std::max(size, kNodeMinCapacity);
  if (size <= kCacheLimit) {
    n->mem = basekit::mcache::Malloc(0, static_cast<size_t>(size));
  } else {
    n->mem = basekit::mcache::Bytes::Allocate(0, static_cast<size_t>(size));
    n->plain = true;
  }
  n->buf = n->mem.data();
  n->cap = static_cast<int>(n->mem.capacity());
  return n;
}

void releaseNode(LinkNode* n) {
  if (n->origin != nullptr) releaseNode(n->origin);
  if (n->refer.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (n->mem.capacity() > 0 && !n->plain) basekit::mcache::Free(std::move(n->mem));
    delete n;
  }
}

// A read-only node viewing the next n readable bytes of x; x moves past them.
LinkNode* referNode(LinkNode* x, int n) {
  LinkNode* r = newNode(0);
  r->buf = x->buf + x->off;
  r->cap = n;
  r->len.store(n, std::memory_order_relaxed);
  r->malloc = n;
  x->off += n;
  r->origin = x->origin != nullptr ? x->origin : x;
  r->origin->refer.fetch_add(1, std::memory_order_acq_rel);
  return r;
}

void resetNode(LinkNode* n) {
  if (n->origin != nullptr || n->refer.load(std::memory_order_acquire) != 1) return;
  n->off = 0;
  n->malloc = 0;
  n->len.store(0, std::memory_order_release);
}

std::span<uint8_t> nodeNext(LinkNode* n, int k) {
  std::span<uint8_t> s(n->buf + n->off, static_cast<size_t>(k));
  n->off += k;
  return s;
}

std::span<uint8_t> nodePeek(LinkNode* n, int k) { return {n->buf + n->off, static_cast<size_t>(k)}; }

std::span<uint8_t> nodeMalloc(LinkNode* n, int k) {
  std::span<uint8_t> s(n->buf + n->malloc, static_cast<size_t>(k));
  n->malloc += k;
  return s;
}

LinkNode* nextOf(LinkNode* n) { return n->next.load(std::memory_order_acquire); }

void releaseChain(LinkNode* n) {
  while (n != nullptr) {
    LinkNode* nx = nextOf(n);
    releaseNode(n);
    n = nx;
  }
}

std::string binaryText(uint8_t b) {
  if (b == 0) return "0";
  std::string s;
  while (b) {
    s.insert(s.begin(), static_cast<char>('0' + (b & 1)));
    b >>= 1;
  }
  return s;
}

}  // namespace

LinkBuffer::LinkBuffer() : LinkBuffer(0) {}

LinkBuffer::LinkBuffer(int size) {
  LinkNode* n = newNode(size);
  head_ = read_ = write_ = n;
  flush_.store(n, std::memory_order_release);
}

LinkBuffer::LinkBuffer(SliceTag) {}

LinkBuffer::~LinkBuffer() { dropAll(); }

bool LinkBuffer::isSingleNode(int n) {
  if (n <= 0) return true;
  LinkNode* fl = flush_.load(std::memory_order_acquire);
  int l = read_->Len();
  while (l == 0 && read_ != fl) {
    read_ = nextOf(read_);
    l = read_->Len();
  }
  return l >= n;
}

std::span<uint8_t> LinkBuffer::copySpan(int n) {
  if (n > kCopyCacheThreshold && n <= kCacheLimit) {
    caches_.push_back(basekit::mcache::Malloc(static_cast<size_t>(n)));
    return {caches_.back().data(), static_cast<size_t>(n)};
  }
  fresh_.push_back(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(n)));
  return {fresh_.back().get(), static_cast<size_t>(n)};
}

convoy::Result<std::span<uint8_t>> LinkBuffer::Next(int n) {
  if (n <= 0) return std::span<uint8_t>();
  if (Len() < n) return convoy::Unexpected(convoy::Errorf("link buffer next[%d] not enough", n));
  length_.fetch_sub(n, std::memory_order_acq_rel);
  if (isSingleNode(n)) return nodeNext(read_, n);
  std::span<uint8_t> p = copySpan(n);
  size_t ack = 0;
  while (n > 0) {
    int l = read_->Len();
    if (l >= n) {
      std::memcpy(p.data() + ack, nodeNext(read_, n).data(), static_cast<size_t>(n));
      break;
    }
    if (l > 0) {
      std::memcpy(p.data() + ack, nodeNext(read_, l).data(), static_cast<size_t>(l));
      ack += static_cast<size_t>(l);
    }
    read_ = nextOf(read_);
    n -= l;
  }
  return p;
}

convoy::Result<std::span<uint8_t>> LinkBuffer::Peek(int n) {
  if (n <= 0) return std::span<uint8_t>();
  if (Len() < n) return convoy::Unexpected(convoy::Errorf("link buffer peek[%d] not enough", n));
  if (isSingleNode(n)) return nodePeek(read_, n);
  std::span<uint8_t> p = copySpan(n);
  size_t ack = 0;
  LinkNode* node = read_;
  while (n > 0) {
    int l = node->Len();
    if (l >= n) {
      std::memcpy(p.data() + ack, nodePeek(node, n).data(), static_cast<size_t>(n));
      break;
    }
    if (l > 0) {
      std::memcpy(p.data() + ack, nodePeek(node, l).data(), static_cast<size_t>(l));
      ack += static_cast<size_t>(l);
    }
    node = nextOf(node);
    n -= l;
  }
  return p;
}

convoy::Error LinkBuffer::Skip(int n) {
  if (n <= 0) return {};
  if (Len() < n) return convoy::Errorf("link buffer skip[%d] not enough", n);
  length_.fetch_sub(n, std::memory_order_acq_rel);
  while (n > 0) {
    int l = read_->Len();
    if (l >= n) {
      read_->off += n;
      break;
    }
    read_->off += l;
    read_ = nextOf(read_);
    n -= l;
  }
  return {};
}

convoy::Result<std::vector<uint8_t>> LinkBuffer::ReadBinary(int n) {
  if (n <= 0) return std::vector<uint8_t>();
  if (Len() < n) return convoy::Unexpected(convoy::Errorf("link buffer read binary[%d] not enough", n));
  std::vector<uint8_t> out(static_cast<size_t>(n));
  length_.fetch_sub(n, std::memory_order_acq_rel);
  size_t ack = 0;
  while (n > 0) {
    int l = read_->Len();
    int take = std::min(l, n);
    if (take > 0) {
      std::memcpy(out.data() + ack, nodeNext(read_, take).data(), static_cast<size_t>(take));
      ack += static_cast<size_t>(take);
      n -= take;
    }
    if (n > 0) read_ = nextOf(read_);
  }
  return out;
}

convoy::Result<std::string> LinkBuffer::ReadString(int n) {
  if (n <= 0) return std::string();
  if (Len() < n) return convoy::Unexpected(convoy::Errorf("link buffer read string[%d] not enough", n));
  std::string out(static_cast<size_t>(n), '\0');
  length_.fetch_sub(n, std::memory_order_acq_rel);
  size_t ack = 0;
  while (n > 0) {
    int l = read_->Len();
    int take = std::min(l, n);
    if (take > 0) {
      std::memcpy(out.data() + ack, nodeNext(read_, take).data(), static_cast<size_t>(take));
      ack += static_cast<size_t>(take);
      n -= take;
    }
    if (n > 0) read_ = nextOf(read_);
  }
  return out;
}

convoy::Result<uint8_t> LinkBuffer::ReadByte() {
  if (Len() <= 0) return convoy::Unexpected(convoy::Error::New("link buffer read byte is empty"));
  length_.fetch_sub(1, std::memory_order_acq_rel);
  while (read_->Len() <= 0) read_ = nextOf(read_);
  return nodeNext(read_, 1)[0];
}

convoy::Result<std::span<uint8_t>> LinkBuffer::Until(uint8_t delim) {
  int i = indexByte(delim, 0);
  if (i < 0) {
    return convoy::Unexpected(
        convoy::Error::New("link buffer read slice cannot find: '" + binaryText(delim) + "'"));
  }
  return Next(i + 1);
}

convoy::Result<std::unique_ptr<Reader>> LinkBuffer::Slice(int n) {
  if (n <= 0) return std::unique_ptr<Reader>(new LinkBuffer(0));
  if (Len() < n) return convoy::Unexpected(convoy::Errorf("link buffer readv[%d] not enough", n));
  length_.fetch_sub(n, std::memory_order_acq_rel);
  std::unique_ptr<LinkBuffer> q(new LinkBuffer(SliceTag{}));
  q->length_.store(n, std::memory_order_release);
  LinkNode* qflush = nullptr;
  convoy::Error err;
  if (isSingleNode(n)) {
    LinkNode* node = referNode(read_, n);
    q->head_ = q->read_ = qflush = node;
  } else {
    int l = read_->Len();
    LinkNode* node = referNode(read_, l);
    read_ = nextOf(read_);
    q->head_ = q->read_ = qflush = node;
    n -= l;
    while (n > 0) {
      l = read_->Len();
      if (l >= n) {
        LinkNode* r = referNode(read_, n);
        qflush->next.store(r, std::memory_order_release);
        qflush = r;
        break;
      }
      if (l > 0) {
        LinkNode* r = referNode(read_, l);
        qflush->next.store(r, std::memory_order_release);
        qflush = r;
      }
      read_ = nextOf(read_);
      n -= l;
    }
    err = Release();
  }
  // A slice has no write side.
  q->flush_.store(nullptr, std::memory_order_release);
  q->write_ = nullptr;
  if (err) return convoy::Unexpected(err);
  return std::unique_ptr<Reader>(std::move(q));
}

convoy::Error LinkBuffer::Release() {
  LinkNode* fl = flush_.load(std::memory_order_acquire);
  while (read_ != nullptr && read_ != fl && read_->Len() == 0) read_ = nextOf(read_);
  while (head_ != read_) {
    LinkNode* nx = nextOf(head_);
    releaseNode(head_);
    head_ = nx;
  }
  for (auto& b : caches_) basekit::mcache::Free(std::move(b));
  caches_.clear();
  fresh_.clear();
  return {};
}

std::vector<uint8_t> LinkBuffer::Bytes() {
  int total = Len();
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(total));
  LinkNode* node = read_;
  while (node != nullptr && static_cast<int>(out.size()) < total) {
    int l = std::min(node->Len(), total - static_cast<int>(out.size()));
    if (l > 0) out.insert(out.end(), node->buf + node->off, node->buf + node->off + l);
    node = nextOf(node);
  }
  return out;
}

size_t LinkBuffer::GetBytes(std::span<std::span<uint8_t>> out) {
  LinkNode* fl = flush_.load(std::memory_order_acquire);
  size_t i = 0;
  for (LinkNode* node = read_; node != nullptr && i < out.size(); node = nextOf(node)) {
    int l = node->Len();
    if (l > 0 || node == fl) out[i++] = nodePeek(node, l);
    if (node == fl) break;
  }
  return i;
}

void LinkBuffer::growth(int n) {
  if (n <= 0) return;
  for (;;) {
    if (write_->readonly || write_->cap - write_->malloc < n) {
      LinkNode* nx = nextOf(write_);
      if (nx == nullptr) {
        nx = newNode(n);
        write_->next.store(nx, std::memory_order_release);
        write_ = nx;
        return;
      }
      write_ = nx;
      continue;
    }
    return;
  }
}

convoy::Result<std::span<uint8_t>> LinkBuffer::Malloc(int n) {
  if (n <= 0) return std::span<uint8_t>();
  mallocSize_ += n;
  growth(n);
  return nodeMalloc(write_, n);
}

convoy::Error LinkBuffer::MallocAck(int n) {
  if (n < 0) return convoy::Errorf("link buffer malloc ack[%d] invalid", n);
  mallocSize_ = n;
  write_ = flush_.load(std::memory_order_acquire);
  int remaining = n;
  for (;;) {
    int sz = write_->malloc - write_->len.load(std::memory_order_relaxed);
    if (sz >= remaining) {
      write_->malloc = write_->len.load(std::memory_order_relaxed) + remaining;
      break;
    }
    LinkNode* nx = nextOf(write_);
    if (nx == nullptr) break;  // asked for more than was reserved: keep it all
    write_ = nx;
    remaining -= sz;
  }
  for (LinkNode* node = nextOf(write_); node != nullptr; node = nextOf(node)) {
    if (node->origin != nullptr) {
      // Memory of another node: nothing stays reserved in it.
      node->malloc = node->len.load(std::memory_order_relaxed);
      node->readonly = true;
      continue;
    }
    node->off = 0;
    node->malloc = 0;
    node->refer.store(1, std::memory_order_relaxed);
    node->len.store(0, std::memory_order_relaxed);
  }
  return {};
}

convoy::Error LinkBuffer::Flush() {
  mallocSize_ = 0;
  if (write_->cap > kTailKeepLimit) {
    LinkNode* nd = newNode(0);
    nd->next.store(nextOf(write_), std::memory_order_relaxed);
    write_->next.store(nd, std::memory_order_release);
    write_ = nd;
  }
  int64_t total = 0;
  for (LinkNode* node = flush_.load(std::memory_order_relaxed);; node = nextOf(node)) {
    int l = node->len.load(std::memory_order_relaxed);
    int d = node->malloc - l;
    if (d > 0) {
      total += d;
      node->len.store(node->malloc, std::memory_order_release);
    }
    if (node == write_) break;
  }
  flush_.store(write_, std::memory_order_release);
  length_.fetch_add(total, std::memory_order_acq_rel);
  return {};
}

convoy::Result<int> LinkBuffer::WriteBinary(std::span<const uint8_t> p) {
  int n = static_cast<int>(p.size());
  if (n == 0) return 0;
  mallocSize_ += n;
  if (n <= kWriteCopyLimit) {
    growth(n);
    std::memcpy(nodeMalloc(write_, n).data(), p.data(), p.size());
    return n;
  }
  // A long span gets a block of its own, filled with a copy of the caller's bytes.
  LinkNode* node = newNode(n);
  std::memcpy(nodeMalloc(node, n).data(), p.data(), p.size());
  LinkNode* spare = nextOf(write_);
  write_->next.store(node, std::memory_order_release);
  write_ = node;
  releaseChain(spare);
  return n;
}

convoy::Result<int> LinkBuffer::WriteString(std::string_view s) {
  return WriteBinary({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

convoy::Error LinkBuffer::WriteByte(uint8_t b) {
  auto span = Malloc(1);
  if (!span) return span.error();
  (*span)[0] = b;
  return {};
}

convoy::Error LinkBuffer::WriteDirect(std::span<const uint8_t> p, int remain) {
  if (p.empty() || remain < 0) return {};
  int m = mallocSize_ - remain;
  LinkNode* node = flush_.load(std::memory_order_relaxed);
  int sz = node->malloc - node->len.load(std::memory_order_relaxed);
  while (sz < m) {
    LinkNode* nx = nextOf(node);
    if (nx == nullptr) break;
    m -= sz;
    node = nx;
    sz = node->malloc - node->len.load(std::memory_order_relaxed);
  }
  int pos = node->len.load(std::memory_order_relaxed) + std::min(m, sz);
  // The inserted bytes are copied into a block of their own.
  LinkNode* d = newNode(static_cast<int>(p.size()));
  std::memcpy(nodeMalloc(d, static_cast<int>(p.size())).data(), p.data(), p.size());
  d->readonly = true;
  LinkNode* oldNext = nextOf(node);
  if (remain > 0 && pos < node->malloc) {
    // Split: the reserved bytes after the point move to a node that refers
    // to the same memory.
    LinkNode* t = newNode(0);
    t->buf = node->buf;
    t->cap = node->cap;
    t->len.store(pos, std::memory_order_relaxed);
    t->off = pos;
    t->malloc = node->malloc;
    t->readonly = false;
    t->origin = node->origin != nullptr ? node->origin : node;
    t->origin->refer.fetch_add(1, std::memory_order_acq_rel);
    node->malloc = pos;
    node->readonly = true;
    t->next.store(oldNext, std::memory_order_relaxed);
    d->next.store(t, std::memory_order_relaxed);
  } else {
    d->next.store(oldNext, std::memory_order_relaxed);
  }
  node->next.store(d, std::memory_order_release);
  LinkNode* last = node;
  while (nextOf(last) != nullptr) last = nextOf(last);
  write_ = last;
  mallocSize_ += static_cast<int>(p.size());
  return {};
}

convoy::Error LinkBuffer::Append(Writer& w) {
  auto* lb = dynamic_cast<LinkBuffer*>(&w);
  if (lb == nullptr) return convoy::Error::New("unsupported writer which is not LinkBuffer");
  return WriteBuffer(lb);
}

convoy::Error LinkBuffer::WriteBuffer(LinkBuffer* other) {
  if (other == nullptr || other == this) return {};
  int64_t l = other->Len();
  int m = other->MallocLen();
  if (l + m <= 0) return {};
  releaseChain(nextOf(write_));
  write_->next.store(other->read_, std::memory_order_release);
  write_ = other->write_;
  for (LinkNode* h = other->head_; h != other->read_;) {
    LinkNode* nx = nextOf(h);
    releaseNode(h);
    h = nx;
  }
  releaseChain(nextOf(other->write_));
  write_->next.store(nullptr, std::memory_order_release);
  other->length_.store(0, std::memory_order_release);
  other->mallocSize_ = 0;
  other->head_ = other->read_ = other->write_ = nullptr;
  other->flush_.store(nullptr, std::memory_order_release);
  for (auto& b : other->caches_) basekit::mcache::Free(std::move(b));
  other->caches_.clear();
  other->fresh_.clear();
  if (l > 0) length_.fetch_add(l, std::memory_order_acq_rel);
  mallocSize_ += m;
  return {};
}

void LinkBuffer::dropAll() {
  length_.exchange(0, std::memory_order_acq_rel);
  mallocSize_ = 0;
  if (head_ != nullptr || read_ != nullptr) Release();
  releaseChain(head_);
  head_ = read_ = write_ = nullptr;
  flush_.store(nullptr, std::memory_order_release);
}

convoy::Error LinkBuffer::Close() {
  dropAll();
  // A closed buffer stays safe to use: reads find nothing, and a late write
  // (a reply to a peer that has gone) lands in memory the destructor frees.
  LinkNode* n = newNode(0);
  head_ = read_ = write_ = n;
  flush_.store(n, std::memory_order_release);
  return {};
}

std::span<uint8_t> LinkBuffer::book(int bookSize, int maxSize) {
  int room;
  if (write_->cap == write_->malloc) {
    LinkNode* nd = newNode(maxSize);
    write_->next.store(nd, std::memory_order_release);
    write_ = nd;
    room = nd->cap;
  } else {
    room = write_->cap - write_->malloc;
  }
  return nodeMalloc(write_, std::min(bookSize, room));
}

int64_t LinkBuffer::bookAck(int n) {
  write_->malloc = write_->len.load(std::memory_order_relaxed) + std::max(n, 0);
  write_->len.store(write_->malloc, std::memory_order_release);
  flush_.store(write_, std::memory_order_release);
  return length_.fetch_add(std::max(n, 0), std::memory_order_acq_rel) + std::max(n, 0);
}

int LinkBuffer::calcMaxSize() {
  int sum = 0;
  for (LinkNode* node = head_; node != nullptr; node = nextOf(node)) {
    sum += node->len.load(std::memory_order_acquire);
    if (node == read_) break;
  }
  return sum;
}

void LinkBuffer::resetTail(int maxSize) {
  if (maxSize <= kTailKeepLimit) {
    resetNode(write_);
    return;
  }
  LinkNode* nd = newNode(0);
  write_->next.store(nd, std::memory_order_release);
  write_ = nd;
  flush_.store(nd, std::memory_order_release);
}

int LinkBuffer::indexByte(uint8_t c, int skip) {
  int size = Len();
  if (skip >= size) return -1;
  int remaining = size;
  LinkNode* node = read_;
  while (remaining > 0 && node != nullptr) {
    int l = std::min(node->Len(), remaining);
    if (skip < l) {
      auto view = nodePeek(node, l);
      auto* hit = static_cast<const uint8_t*>(std::memchr(view.data() + skip, c, static_cast<size_t>(l - skip)));
      if (hit != nullptr) return size - remaining + static_cast<int>(hit - view.data());
      skip = 0;
    } else {
      skip -= l;
    }
    node = nextOf(node);
    remaining -= l;
  }
  return -1;
}

}  // namespace tidewheel
