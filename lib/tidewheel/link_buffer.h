// LinkBuffer: a chain of pooled memory blocks with one reading and one writing
// side. Reads inside one block return views (no copy); slices share memory by
// reference counts. Writes copy the caller's bytes, so nothing refers to
// caller memory once a write call has returned.
//
//   tidewheel::LinkBuffer buf;
//   buf.WriteString("hello"); buf.Flush();
//   auto v = buf.Next(5);        // view into the block
//   buf.Release();               // v is invalid from here
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/basekit/mcache.h"
#include "lib/tidewheel/reader_writer.h"

namespace tidewheel {

inline constexpr int kNodeMinCapacity = 4096;
inline constexpr int kCacheLimit = 8 << 20;
inline constexpr int kCopyCacheThreshold = 1024;
inline constexpr int kWriteCopyLimit = 4096;
inline constexpr int kTailKeepLimit = 8192;

// One block of the chain. Readable bytes are buf[off, len); bytes in
// [len, malloc) are reserved and not yet published.
struct LinkNode {
  uint8_t* buf = nullptr;
  int cap = 0;
  std::atomic<int> len{0};
  int off = 0;
  int malloc = 0;
  std::atomic<int32_t> refer{1};
  bool readonly = false;  // never written into by a later reservation
  bool plain = false;     // memory beyond the cache limit: never pooled
  basekit::mcache::Bytes mem;  // the memory this node owns (empty when none)
  LinkNode* origin = nullptr;  // owner of the memory of a reference node
  std::atomic<LinkNode*> next{nullptr};

  int Len() const { return len.load(std::memory_order_acquire) - off; }
};

class LinkBuffer final : public Reader, public Writer {
 public:
  // Without a size the buffer starts with an empty node and no memory.
  LinkBuffer();
  explicit LinkBuffer(int size);
  ~LinkBuffer() override;
  LinkBuffer(const LinkBuffer&) = delete;
  LinkBuffer& operator=(const LinkBuffer&) = delete;

  // Reader
  int Len() override { return static_cast<int>(length_.load(std::memory_order_acquire)); }
  bool IsEmpty() { return Len() == 0; }
  convoy::Result<std::span<uint8_t>> Next(int n) override;
  convoy::Result<std::span<uint8_t>> Peek(int n) override;
  convoy::Result<std::vector<uint8_t>> ReadBinary(int n) override;
  convoy::Result<uint8_t> ReadByte() override;
  convoy::Result<std::string> ReadString(int n) override;
  convoy::Error Release() override;
  convoy::Error Skip(int n) override;
  convoy::Result<std::unique_ptr<Reader>> Slice(int n) override;
  convoy::Result<std::span<uint8_t>> Until(uint8_t delim) override;

  // A copy of all readable bytes, consuming nothing.
  std::vector<uint8_t> Bytes();
  // Views of the readable bytes node by node, at most out.size(); returns the count.
  size_t GetBytes(std::span<std::span<uint8_t>> out);

  // Writer
  convoy::Error Append(Writer& w) override;
  convoy::Error Flush() override;
  convoy::Result<std::span<uint8_t>> Malloc(int n) override;
  convoy::Error MallocAck(int n) override;
  int MallocLen() override { return mallocSize_; }
  convoy::Result<int> WriteBinary(std::span<const uint8_t> p) override;
  convoy::Error WriteByte(uint8_t b) override;
  convoy::Error WriteDirect(std::span<const uint8_t> p, int remain) override;
  convoy::Result<int> WriteString(std::string_view s) override;

  // Moves the other buffer's nodes to the end of this one; the other is left empty.
  convoy::Error WriteBuffer(LinkBuffer* other);
  // Drops everything; the buffer is then empty (and still safe to use).
  // Must not overlap either side.
  convoy::Error Close();

  // The poller's side (socket reads into the buffer).
  std::span<uint8_t> book(int bookSize, int maxSize);
  int64_t bookAck(int n);
  int calcMaxSize();
  void resetTail(int maxSize);
  int indexByte(uint8_t c, int skip);

  // Copy buffers from the cache held until the next Release (tests).
  size_t cachedCopies() const { return caches_.size(); }

 private:
  struct SliceTag {};
  explicit LinkBuffer(SliceTag);
  bool isSingleNode(int n);
  void dropAll();
  void growth(int n);
  std::span<uint8_t> copySpan(int n);

  std::atomic<int64_t> length_{0};
  int mallocSize_ = 0;
  LinkNode* head_ = nullptr;
  LinkNode* read_ = nullptr;
  std::atomic<LinkNode*> flush_{nullptr};
  LinkNode* write_ = nullptr;
  std::vector<basekit::mcache::Bytes> caches_;
  std::vector<std::unique_ptr<uint8_t[]>> fresh_;
};

}  // namespace tidewheel
