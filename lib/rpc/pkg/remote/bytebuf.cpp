#include "lib/rpc/pkg/remote/bytebuf.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "lib/platform/format.h"
#include "lib/tidewheel/link_buffer.h"
#include "lib/tidewheel/net_fd.h"

namespace brisk::remote {

namespace {

constexpr intptr_t kReadable = 1;
constexpr intptr_t kWritable = 2;

convoy::Error modeError(const char* side, const char* op) {
  return convoy::Error::New(convoy::Sprintf("%s buffer, cannot support %s", side, op));
}
convoy::Error unreadable(const char* op) { return modeError("unreadable", op); }
convoy::Error unwritable(const char* op) { return modeError("unwritable", op); }

// A pool of buffer records of one kind; records are plain heap objects.
template <typename T>
class RecordPool {
 public:
  T* take() {
    {
      std::lock_guard lock(mu_);
      if (!items_.empty()) {
        T* p = items_.back().release();
        items_.pop_back();
        return p;
      }
    }
    return new T();
  }
  void put(T* p) {
    std::lock_guard lock(mu_);
    if (items_.size() < 4096) {
      items_.emplace_back(p);
      return;
    }
    delete p;
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> items_;
};

class defaultByteBuffer final : public ByteBuffer {
 public:
  convoy::Error AppendBuffer(ByteBuffer* other) override;
  convoy::Result<std::vector<uint8_t>> Bytes() override {
    if (!(status_ & kWritable)) return convoy::Unexpected(unwritable("Bytes"));
    return std::vector<uint8_t>(buff_.begin(), buff_.begin() + writeIdx_);
  }
  convoy::Error Flush() override { return (status_ & kWritable) ? convoy::Error() : unwritable("Flush"); }
  convoy::Result<std::span<uint8_t>> Malloc(int n) override {
    if (!(status_ & kWritable)) return convoy::Unexpected(unwritable("Malloc"));
    if (n < 0) return convoy::Unexpected(convoy::Error::New("default byteBuffer Malloc of a negative size"));
    ensure(n);
    std::span<uint8_t> s(buff_.data() + writeIdx_, size_t(n));
    writeIdx_ += n;
    return s;
  }
  int MallocLen() override { return (status_ & kWritable) ? int(writeIdx_) : -1; }
  ByteBuffer* NewBuffer() override { return NewWriterBuffer(256); }
  convoy::Result<std::span<uint8_t>> Next(int n) override {
    if (!(status_ & kReadable)) return convoy::Unexpected(unreadable("Next"));
    auto r = peek(n);
    readIdx_ += n;  // also when the peek failed: later reads see the end
    return r;
  }
  convoy::Result<std::span<uint8_t>> Peek(int n) override {
    if (!(status_ & kReadable)) return convoy::Unexpected(unreadable("Peek"));
    return peek(n);
  }
  std::pair<int, convoy::Error> Read(std::span<uint8_t> p) override {
    if (!(status_ & kReadable)) return {-1, unreadable("Read")};
    int64_t avail = int64_t(writeIdx_) - int64_t(readIdx_);
    if (avail <= 0) return {0, ErrEOF()};
    int k = int(std::min<int64_t>(avail, int64_t(p.size())));
    auto r = Next(k);
    if (!r) return {0, r.error()};
    std::memcpy(p.data(), r->data(), size_t(k));
    return {k, {}};
  }
  convoy::Result<std::vector<uint8_t>> ReadBinary(int n) override {
    if (!(status_ & kReadable)) return convoy::Unexpected(unreadable("ReadBinary"));
    auto r = Next(n);
    if (!r) return convoy::Unexpected(r.error());
    return std::vector<uint8_t>(r->begin(), r->end());
  }
  int ReadLen() override { return int(readIdx_); }
  convoy::Result<std::string> ReadString(int n) override {
    if (!(status_ & kReadable)) return convoy::Unexpected(unreadable("ReadString"));
    auto r = Next(n);
    if (!r) return convoy::Unexpected(r.error());
    return std::string(reinterpret_cast<const char*>(r->data()), r->size());
  }
  int ReadableLen() override { return (status_ & kReadable) ? int(int64_t(writeIdx_) - int64_t(readIdx_)) : -1; }
  convoy::Error Release(const convoy::Error&) override;
  convoy::Error Skip(int n) override {
    if (!(status_ & kReadable)) return unreadable("Skip");
    if (auto e = readableCheck(n)) return e;
    readIdx_ += n;
    return {};
  }
  std::pair<int, convoy::Error> Write(std::span<const uint8_t> p) override {
    if (!(status_ & kWritable)) return {-1, unwritable("Write")};
    return append(p.data(), p.size());
  }
  std::pair<int, convoy::Error> WriteBinary(std::span<const uint8_t> p) override {
    if (!(status_ & kWritable)) return {-1, unwritable("WriteBinary")};
    return append(p.data(), p.size());
  }
  std::pair<int, convoy::Error> WriteString(std::string_view s) override {
    if (!(status_ & kWritable)) return {-1, unwritable("WriteString")};
    return append(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  uint8_t* internalStorageAt(size_t off) override { return buff_.data() + off; }

  void initWriter(int size) {
    buff_.assign(size_t(size), 0);
    readIdx_ = writeIdx_ = 0;
    status_ = kWritable;
  }
  void initReader(std::span<const uint8_t> bytes) {
    buff_.assign(bytes.begin(), bytes.end());
    if (buff_.empty()) buff_.resize(1);
    readIdx_ = 0;
    writeIdx_ = bytes.size();
    status_ = kReadable;
  }

 private:
  convoy::Error readableCheck(int n) const {
    if (readIdx_ >= writeIdx_ && n > 0) return ErrEOF();
    int64_t avail = int64_t(writeIdx_) - int64_t(readIdx_);
    if (avail < n || n < 0)
      return convoy::Error::New(convoy::Sprintf("default byteBuffer not enough, read[%d] but remain[%d]", n, avail));
    return {};
  }
  convoy::Result<std::span<uint8_t>> peek(int n) {
    if (auto e = readableCheck(n)) return convoy::Unexpected(e);
    return std::span<uint8_t>(buff_.data() + readIdx_, size_t(n));
  }
  // Doubles the capacity until n more bytes fit; written bytes keep their places.
  void ensure(size_t n) {
    if (buff_.size() - writeIdx_ >= n) return;
    size_t cap = std::max<size_t>(buff_.size(), 1);
    while (cap < writeIdx_ + n) cap *= 2;
    buff_.resize(cap);
  }
  std::pair<int, convoy::Error> append(const uint8_t* p, size_t n) {
    ensure(n);
    if (n) std::memmove(buff_.data() + writeIdx_, p, n);
    writeIdx_ += n;
    return {int(n), {}};
  }

  std::vector<uint8_t> buff_;
  size_t readIdx_ = 0;
  size_t writeIdx_ = 0;
  intptr_t status_ = 0;
};

RecordPool<defaultByteBuffer>& defaultPool() {
  static auto* p = new RecordPool<defaultByteBuffer>();
  return *p;
}

convoy::Error defaultByteBuffer::AppendBuffer(ByteBuffer* other) {
  auto* o = dynamic_cast<defaultByteBuffer*>(other);
  if (o == nullptr) std::abort();  // a buffer of another kind is a programming fault
  size_t n = o->writeIdx_;
  append(o->buff_.data(), n);
  return o->Release({});
}

convoy::Error defaultByteBuffer::Release(const convoy::Error&) {
  status_ = 0;
  buff_.clear();
  buff_.shrink_to_fit();
  readIdx_ = writeIdx_ = 0;
  defaultPool().put(this);
  return {};
}

class tidewheelByteBuffer final : public ByteBuffer {
 public:
  convoy::Error AppendBuffer(ByteBuffer* other) override;
  convoy::Result<std::vector<uint8_t>> Bytes() override {
    return convoy::Unexpected(convoy::Error::New("method Bytes() not support in tidewheel bytebuf"));
  }
  convoy::Error Flush() override { return (status_ & kWritable) ? writer_->Flush() : unwritable("Flush"); }
  convoy::Result<std::span<uint8_t>> Malloc(int n) override {
    if (!(status_ & kWritable)) return convoy::Unexpected(unwritable("Malloc"));
    return writer_->Malloc(n);
  }
  int MallocLen() override { return (status_ & kWritable) ? writer_->MallocLen() : -1; }
  ByteBuffer* NewBuffer() override;
  convoy::Result<std::span<uint8_t>> Next(int n) override {
    if (!(status_ & kReadable)) return convoy::Unexpected(unreadable("Next"));
    auto r = reader_->Next(n);
    if (r) readSize_ += n;
    return r;
  }
  convoy::Result<std::span<uint8_t>> Peek(int n) override {
    if (!(status_ & kReadable)) return convoy::Unexpected(unreadable("Peek"));
    return reader_->Peek(n);
  }
  std::pair<int, convoy::Error> Read(std::span<uint8_t> p) override {
    if (!(status_ & kReadable)) return {-1, unreadable("Read")};
    if (ioReader_ == nullptr) return {-1, convoy::Error::New("ioReader is nil")};
    auto r = ioReader_->Read(p);
    if (!r) return {-1, r.error()};
    return {int(*r), {}};
  }
  convoy::Result<std::vector<uint8_t>> ReadBinary(int n) override {
    if (!(status_ & kReadable)) return convoy::Unexpected(unreadable("ReadBinary"));
    auto r = reader_->ReadBinary(n);
    if (r) readSize_ += n;
    return r;
  }
  int ReadLen() override { return readSize_; }
  convoy::Result<std::string> ReadString(int n) override {
    if (!(status_ & kReadable)) return convoy::Unexpected(unreadable("ReadString"));
    auto r = reader_->ReadString(n);
    if (r) readSize_ += n;
    return r;
  }
  int ReadableLen() override { return (status_ & kReadable) ? reader_->Len() : -1; }
  convoy::Error Release(const convoy::Error&) override;
  convoy::Error Skip(int n) override {
    if (!(status_ & kReadable)) return unreadable("Skip");
    return reader_->Skip(n);
  }
  std::pair<int, convoy::Error> Write(std::span<const uint8_t> p) override {
    if (!(status_ & kWritable)) return {-1, unwritable("Write")};
    if (ioWriter_ == nullptr) return {-1, convoy::Error::New("ioWriter is nil")};
    auto r = ioWriter_->Write(p);
    if (!r) return {-1, r.error()};
    return {int(*r), {}};
  }
  std::pair<int, convoy::Error> WriteBinary(std::span<const uint8_t> p) override {
    if (!(status_ & kWritable)) return {-1, unwritable("WriteBinary")};
    auto r = writer_->WriteBinary(p);
    if (!r) return {-1, r.error()};
    return {*r, {}};
  }
  std::pair<int, convoy::Error> WriteString(std::string_view s) override {
    if (!(status_ & kWritable)) return {-1, unwritable("WriteString")};
    auto r = writer_->WriteString(s);
    if (!r) return {-1, r.error()};
    return {*r, {}};
  }
  convoy::Error writeDirect(std::span<const uint8_t> p, int remain) {
    if (!(status_ & kWritable)) return unwritable("WriteDirect");
    return writer_->WriteDirect(p, remain);
  }

  void initReader(tidewheel::Reader* r) {
    reader_ = r;
    ioReader_ = dynamic_cast<tidewheel::Conn*>(r);
    status_ = kReadable;
  }
  void initWriter(tidewheel::Writer* w, std::unique_ptr<tidewheel::LinkBuffer> owned = nullptr) {
    writer_ = w;
    ioWriter_ = dynamic_cast<tidewheel::Conn*>(w);
    owned_ = std::move(owned);
    status_ = kWritable;
  }
  tidewheel::Writer* writer() const { return writer_; }

 private:
  tidewheel::Writer* writer_ = nullptr;
  tidewheel::Reader* reader_ = nullptr;
  tidewheel::Conn* ioReader_ = nullptr;
  tidewheel::Conn* ioWriter_ = nullptr;
  intptr_t status_ = 0;
  int readSize_ = 0;
  // The chained buffer made by NewBuffer, which this buffer owns.
  std::unique_ptr<tidewheel::LinkBuffer> owned_;
};

RecordPool<tidewheelByteBuffer>& tidewheelPool() {
  static auto* p = new RecordPool<tidewheelByteBuffer>();
  return *p;
}

ByteBuffer* tidewheelByteBuffer::NewBuffer() {
  auto lb = std::make_unique<tidewheel::LinkBuffer>();
  auto* b = tidewheelPool().take();
  tidewheel::Writer* w = lb.get();
  b->initWriter(w, std::move(lb));
  return b;
}

convoy::Error tidewheelByteBuffer::AppendBuffer(ByteBuffer* other) {
  auto* o = dynamic_cast<tidewheelByteBuffer*>(other);
  if (o == nullptr) std::abort();  // a buffer of another kind is a programming fault
  convoy::Error e = writer_->Append(*o->writer_);
  o->Release({});
  return e;
}

convoy::Error tidewheelByteBuffer::Release(const convoy::Error&) {
  convoy::Error e;
  if (reader_ != nullptr) e = reader_->Release();
  writer_ = nullptr;
  reader_ = nullptr;
  ioReader_ = nullptr;
  ioWriter_ = nullptr;
  status_ = 0;
  readSize_ = 0;
  owned_.reset();
  tidewheelPool().put(this);
  return e;
}

}  // namespace

const convoy::Error& ErrEOF() {
  static const convoy::Error e = convoy::Error::New("EOF");
  return e;
}

ByteBuffer* NewWriterBuffer(int size) {
  if (size <= 0) size = 256;
  auto* b = defaultPool().take();
  b->initWriter(size);
  return b;
}

ByteBuffer* NewReaderByteBuffer(tidewheel::Reader* r) {
  auto* b = tidewheelPool().take();
  b->initReader(r);
  return b;
}

ByteBuffer* NewWriterByteBuffer(tidewheel::Writer* w) {
  auto* b = tidewheelPool().take();
  b->initWriter(w);
  return b;
}

convoy::Error WriteDirect(ByteBuffer* b, std::span<const uint8_t> p, int remainCap) {
  auto* t = dynamic_cast<tidewheelByteBuffer*>(b);
  if (t == nullptr) return convoy::Error::New("WriteDirect needs a tidewheel byte buffer");
  return t->writeDirect(p, remainCap);
}

convoy::Result<Reserved> Reserve(ByteBuffer& b, int n) {
  Reserved r;
  r.buf_ = &b;
  r.size_ = size_t(n);
  if (b.internalStorageAt(0) != nullptr) {
    r.byOffset_ = true;
    r.offset_ = size_t(b.MallocLen());
  }
  auto s = b.Malloc(n);
  if (!s) return convoy::Unexpected(s.error());
  r.span_ = *s;
  return r;
}

void Reserved::Fill(size_t at, std::span<const uint8_t> bytes) {
  uint8_t* dst = byOffset_ ? buf_->internalStorageAt(offset_ + at) : span_.data() + at;
  std::memcpy(dst, bytes.data(), bytes.size());
}

void Reserved::PutUint32(size_t at, uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  Fill(at, b);
}

void Reserved::PutUint16(size_t at, uint16_t v) {
  uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  Fill(at, b);
}

namespace internal {
ByteBuffer* newReadableDefaultBuffer(std::span<const uint8_t> bytes) {
  auto* b = defaultPool().take();
  b->initReader(bytes);
  return b;
}
}  // namespace internal

}  // namespace brisk::remote
