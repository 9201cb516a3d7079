#include "lib/platform/error.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>

namespace convoy {

struct Error::Rep {
  std::string text;
  std::string kind;
  int code = 0;
  Error cause;
  std::shared_ptr<const ErrorDetail> detail;
  std::string stack;
};

namespace {
const std::string& emptyString() {
  static const std::string empty;
  return empty;
}
}  // namespace

Error Error::New(std::string text) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  return Error(std::move(rep));
}

Error Error::WithKind(std::string text, std::string kind, int code) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->kind = std::move(kind);
  rep->code = code;
  return Error(std::move(rep));
}

Error Error::Make(std::string text, Error cause) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  if (cause) {
    rep->kind = cause.Kind();
    rep->code = cause.Code();
  }
  rep->cause = std::move(cause);
  return Error(std::move(rep));
}

const std::string& Error::Text() const noexcept { return rep_ ? rep_->text : emptyString(); }
const std::string& Error::Kind() const noexcept { return rep_ ? rep_->kind : emptyString(); }
int Error::Code() const noexcept { return rep_ ? rep_->code : 0; }
Error Error::Cause() const { return rep_ ? rep_->cause : Error(); }
const std::string& Error::Stack() const noexcept { return rep_ ? rep_->stack : emptyString(); }
const ErrorDetail* Error::Detail() const noexcept { return rep_ ? rep_->detail.get() : nullptr; }

Error Error::WithCode(int code) const {
  if (!rep_) return {};
  auto rep = std::make_shared<Rep>(*rep_);
  rep->code = code;
  return Error(std::move(rep));
}

Error Error::WithDetail(std::shared_ptr<const ErrorDetail> detail) const {
  if (!rep_) return {};
  auto rep = std::make_shared<Rep>(*rep_);
  rep->detail = std::move(detail);
  return Error(std::move(rep));
}

Error Error::WithStack() const {
  if (!rep_) return {};
  auto rep = std::make_shared<Rep>(*rep_);
  rep->stack = CaptureStack(2);
  return Error(std::move(rep));
}

Error Wrap(Error cause, std::string_view prefix) {
  if (!cause) return {};
  std::string text;
  text.reserve(prefix.size() + 2 + cause.Text().size());
  text.append(prefix).append(": ").append(cause.Text());
  return Error::Make(std::move(text), std::move(cause));
}

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  for (Error e = err; e; e = e.Cause()) {
    if (e == target) return true;
  }
  return false;
}

Error RootCause(const Error& err) {
  Error e = err;
  while (e.Cause()) e = e.Cause();
  return e;
}

std::string CaptureStack(int skip) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::string out;
  for (int i = skip; i < n; ++i) {
    Dl_info info{};
    std::string name;
    if (dladdr(frames[i], &info) && info.dli_sname) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      name = status == 0 && demangled ? demangled : info.dli_sname;
      std::free(demangled);
    } else {
      char** syms = backtrace_symbols(&frames[i], 1);
      name = syms ? syms[0] : "?";
      std::free(syms);
    }
    out.append("  ").append(name).push_back('\n');
  }
  return out;
}

}  // namespace convoy
