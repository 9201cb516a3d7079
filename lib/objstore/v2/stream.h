// Body streams of the Nox client: a readable, closable stream that may seek and
// may know its remaining length, and the plain streams the client makes
// (memory, file, length-limited, a close that does nothing).
//
//   auto body = std::make_shared<nox::BytesReader>(R"({"Objects":[]})");
//   nox::tryResolveLength(body.get());   // 14, without reading
//   body->Seek(0, nox::kSeekStart);      // rewinds before a repeated attempt
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/platform/error.h"
#include "lib/platform/http/body.h"

namespace nox {

using convoy::Error;

inline constexpr int kSeekStart = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

// A stream read at the reader's pace; Read returns 0 at the end.
class ReadCloser : public convoy::http::Reader {
 public:
  virtual Error Close() { return {}; }
  virtual bool CanSeek() const { return false; }
  // The new offset from the start; ErrSeekNotSupported when the stream cannot seek.
  virtual convoy::Result<int64_t> Seek(int64_t offset, int whence);
  // Bytes left to read when known without reading them, -1 otherwise.
  virtual int64_t UnreadLength() const { return -1; }
};

// In-memory bytes; seeks and knows its unread length.
class BytesReader final : public ReadCloser {
 public:
  explicit BytesReader(std::string data) : data_(std::move(data)) {}
  convoy::Result<size_t> Read(std::span<char> buf) override;
  bool CanSeek() const override { return true; }
  convoy::Result<int64_t> Seek(int64_t offset, int whence) override;
  int64_t UnreadLength() const override;

 private:
  std::string data_;
  int64_t pos_ = 0;
};

// An open file, owned; reads from its current offset.
class FileReader final : public ReadCloser {
 public:
  static convoy::Result<std::unique_ptr<FileReader>> Open(const std::string& path);
  explicit FileReader(int fd) : fd_(fd) {}
  ~FileReader() override;
  convoy::Result<size_t> Read(std::span<char> buf) override;
  Error Close() override;
  bool CanSeek() const override { return true; }
  convoy::Result<int64_t> Seek(int64_t offset, int whence) override;
  int64_t UnreadLength() const override;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// At most `limit` bytes of the stream below (which it shares).
class LimitedReader final : public ReadCloser {
 public:
  LimitedReader(std::shared_ptr<ReadCloser> base, int64_t limit) : base_(std::move(base)), left_(limit) {}
  convoy::Result<size_t> Read(std::span<char> buf) override;
  int64_t UnreadLength() const override { return left_; }

 private:
  std::shared_ptr<ReadCloser> base_;
  int64_t left_;
};

// A plain stream with a close that does nothing; seeks pass to the stream when it can.
class nopCloser final : public ReadCloser {
 public:
  explicit nopCloser(std::shared_ptr<ReadCloser> base) : base_(std::move(base)) {}
  convoy::Result<size_t> Read(std::span<char> buf) override { return base_->Read(buf); }
  Error Close() override { return {}; }
  bool CanSeek() const override { return base_->CanSeek(); }
  convoy::Result<int64_t> Seek(int64_t offset, int whence) override;
  int64_t UnreadLength() const override { return base_->UnreadLength(); }

 private:
  std::shared_ptr<ReadCloser> base_;
};

std::shared_ptr<ReadCloser> wrapCloser(std::shared_ptr<ReadCloser> base);

// The remaining length of a stream, -1 when it cannot be told (or no stream).
int64_t tryResolveLength(const ReadCloser* stream);
// Bytes from the current offset to the end of an open file.
convoy::Result<int64_t> fileUnreadLength(int fd);

}  // namespace nox
