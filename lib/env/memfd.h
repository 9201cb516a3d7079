// Memory-backed files that can be sealed, and the process's identity file: a
// sealed memory file holding the summary of the current identity token.
//
//   env::trustline::IdentityFile& f = env::trustline::DefaultIdentityFile();
//   if (auto err = f.writeContentToMemfd(summaryJson)) log(err);
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace env::trustline {

// "memfd too large for slice".
extern const convoy::Error ErrMemfdTooLarge;

inline constexpr unsigned kMfdCloexec = 1;
inline constexpr unsigned kMfdAllowSealing = 2;
inline constexpr int kSealsImmutable = 15;  // seal, shrink, grow, write

convoy::Result<int> MemfdCreate(const std::string& name, unsigned flags);
convoy::Result<int> FcntlSeals(int fd);
convoy::Error FcntlSetSeals(int fd, int seals);

class Memfd {
 public:
  Memfd(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~Memfd();
  Memfd(const Memfd&) = delete;
  Memfd& operator=(const Memfd&) = delete;

  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }
  convoy::Error SetSeals(int seals);
  bool IsImmutable() const;
  convoy::Error SetImmutable();
  convoy::Error Unmap();
  // Writes the bytes at the start of the file.
  convoy::Error WriteAt0(std::string_view bytes);

 private:
  int fd_;
  std::string name_;
  std::span<std::byte> mapped_;  // this system never maps one
};

convoy::Result<std::unique_ptr<Memfd>> CreateNameFlags(const std::string& name, unsigned flags);

// Holds at most one identity file; each write replaces the file before.
class IdentityFile {
 public:
  explicit IdentityFile(std::string name) : name_(std::move(name)) {}
  convoy::Error writeContentToMemfd(std::string_view bytes);
  void unMapMemfd();
  // The descriptor of the current file, -1 when none (for inspection).
  int CurrentFd();

 private:
  std::mutex mu_;
  std::string name_;
  std::unique_ptr<Memfd> current_;
};

// "trustline_jwt_helper_<pid>".
IdentityFile& DefaultIdentityFile();

}  // namespace env::trustline
