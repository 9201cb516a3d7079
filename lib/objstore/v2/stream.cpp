#include "lib/objstore/v2/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/objstore/v2/errors.h"

namespace nox {
namespace {

Error sysError(const std::string& what) { return Error::New(what + ": " + std::strerror(errno)); }

}  // namespace

convoy::Result<int64_t> ReadCloser::Seek(int64_t, int) { return convoy::Unexpected(ErrSeekNotSupported); }

convoy::Result<size_t> BytesReader::Read(std::span<char> buf) {
  if (pos_ >= static_cast<int64_t>(data_.size())) return size_t{0};
  size_t n = std::min(buf.size(), data_.size() - static_cast<size_t>(pos_));
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += static_cast<int64_t>(n);
  return n;
}

convoy::Result<int64_t> BytesReader::Seek(int64_t offset, int whence) {
  int64_t base = whence == kSeekStart ? 0 : whence == kSeekCurrent ? pos_ : static_cast<int64_t>(data_.size());
  if (whence < kSeekStart || whence > kSeekEnd) return convoy::Unexpected(Error::New("seek: invalid whence"));
  if (base + offset < 0) return convoy::Unexpected(Error::New("seek: negative position"));
  pos_ = base + offset;
  return pos_;
}

int64_t BytesReader::UnreadLength() const {
  return pos_ >= static_cast<int64_t>(data_.size()) ? 0 : static_cast<int64_t>(data_.size()) - pos_;
}

convoy::Result<std::unique_ptr<FileReader>> FileReader::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return convoy::Unexpected(sysError("open " + path));
  return std::make_unique<FileReader>(fd);
}

FileReader::~FileReader() { (void)Close(); }

convoy::Result<size_t> FileReader::Read(std::span<char> buf) {
  if (fd_ < 0) return convoy::Unexpected(Error::New("read: file already closed"));
  while (true) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return convoy::Unexpected(sysError("read"));
  }
}

Error FileReader::Close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? Error{} : sysError("close");
}

convoy::Result<int64_t> FileReader::Seek(int64_t offset, int whence) {
  off_t r = ::lseek(fd_, offset, whence == kSeekStart ? SEEK_SET : whence == kSeekCurrent ? SEEK_CUR : SEEK_END);
  if (r < 0) return convoy::Unexpected(sysError("seek"));
  return static_cast<int64_t>(r);
}

int64_t FileReader::UnreadLength() const {
  auto n = fileUnreadLength(fd_);
  return n ? *n : -1;
}

convoy::Result<size_t> LimitedReader::Read(std::span<char> buf) {
  if (left_ <= 0) return size_t{0};
  if (static_cast<int64_t>(buf.size()) > left_) buf = buf.first(static_cast<size_t>(left_));
  auto n = base_->Read(buf);
  if (n) left_ -= static_cast<int64_t>(*n);
  return n;
}

convoy::Result<int64_t> nopCloser::Seek(int64_t offset, int whence) {
  if (!base_->CanSeek()) return convoy::Unexpected(ErrSeekNotSupported);
  return base_->Seek(offset, whence);
}

std::shared_ptr<ReadCloser> wrapCloser(std::shared_ptr<ReadCloser> base) {
  return std::make_shared<nopCloser>(std::move(base));
}

int64_t tryResolveLength(const ReadCloser* stream) { return stream ? stream->UnreadLength() : -1; }

convoy::Result<int64_t> fileUnreadLength(int fd) {
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return convoy::Unexpected(sysError("seek"));
  struct stat st;
  if (::fstat(fd, &st) != 0) return convoy::Unexpected(sysError("stat"));
  if (st.st_size < pos || pos < 0) return convoy::Unexpected(newNoxClientError("nox: unexpected file size and(or) offset"));
  return static_cast<int64_t>(st.st_size - pos);
}

}  // namespace nox
