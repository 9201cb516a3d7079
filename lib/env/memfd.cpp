#include "lib/env/memfd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace env::trustline {

const convoy::Error ErrMemfdTooLarge = convoy::Error::New("memfd too large for slice");

namespace {
convoy::Error sysErr(const char* label, int e) {
  return convoy::Error::WithKind(std::string(label) + ": " + std::strerror(e), "syscall", e);
}
}  // namespace

convoy::Result<int> MemfdCreate(const std::string& name, unsigned flags) {
  long fd = ::syscall(SYS_memfd_create, name.c_str(), flags);
  if (fd < 0) return convoy::Unexpected(sysErr("memfd_create", errno));
  return static_cast<int>(fd);
}

convoy::Result<int> FcntlSeals(int fd) {
  int r = ::fcntl(fd, F_GET_SEALS);
  if (r < 0) return convoy::Unexpected(sysErr("fcntl", errno));
  return r;
}

convoy::Error FcntlSetSeals(int fd, int seals) {
  if (::fcntl(fd, F_ADD_SEALS, seals) < 0) return sysErr("fcntl", errno);
  return {};
}

Memfd::~Memfd() {
  (void)Unmap();
  if (fd_ >= 0) ::close(fd_);
}

convoy::Error Memfd::SetSeals(int seals) { return FcntlSetSeals(fd_, seals); }

bool Memfd::IsImmutable() const {
  auto s = FcntlSeals(fd_);
  return s && *s == kSealsImmutable;
}

convoy::Error Memfd::SetImmutable() {
  convoy::Error err = SetSeals(kSealsImmutable);
  if (err && IsImmutable()) return {};
  return err;
}

convoy::Error Memfd::Unmap() {
  if (mapped_.empty()) return {};
  int r = ::munmap(mapped_.data(), mapped_.size());
  mapped_ = {};
  if (r != 0) return sysErr("munmap", errno);
  return {};
}

convoy::Error Memfd::WriteAt0(std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + off, bytes.size() - off, static_cast<off_t>(off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysErr("write", errno);
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

convoy::Result<std::unique_ptr<Memfd>> CreateNameFlags(const std::string& name, unsigned flags) {
  CONVOY_ASSIGN_OR_RETURN(int fd, MemfdCreate(name, flags));
  return std::make_unique<Memfd>(fd, name);
}

convoy::Error IdentityFile::writeContentToMemfd(std::string_view bytes) {
  std::lock_guard lk(mu_);
  current_.reset();  // closes and unmaps the file before
  auto f = CreateNameFlags(name_, kMfdCloexec | kMfdAllowSealing);
  if (!f) return f.error();
  current_ = std::move(*f);
  convoy::Error err = current_->WriteAt0(bytes);
  (void)current_->SetImmutable();
  return err;
}

void IdentityFile::unMapMemfd() {
  std::lock_guard lk(mu_);
  current_.reset();
}

int IdentityFile::CurrentFd() {
  std::lock_guard lk(mu_);
  return current_ ? current_->Fd() : -1;
}

IdentityFile& DefaultIdentityFile() {
  static IdentityFile* f = new IdentityFile("trustline_jwt_helper_" + std::to_string(::getpid()));
  return *f;
}

}  // namespace env::trustline
