// Errors as values: an immutable, cheaply copied error handle, `Result<T>`,
// and the macros that keep the happy path flat.
//
// An `Error` is either empty (success) or holds an immutable record: the full
// text, an optional kind and code, an optional wrapped cause, an optional typed
// detail and an optional stack text. Sentinels are made once and compared by
// identity, also through any depth of wrapping:
//
//   const convoy::Error ErrNotFound = convoy::Error::New("not found");
//
//   convoy::Error find(std::string_view key) {
//     if (!present(key)) return convoy::Wrap(ErrNotFound, "find " + std::string(key));
//     return {};
//   }
//
//   convoy::Result<int> parse(std::string_view s);
//   convoy::Error run() {
//     CONVOY_TRY(find("a"));                 // returns the error when set
//     CONVOY_ASSIGN_OR_RETURN(int n, parse("42"));
//     ...
//     return {};
//   }
//   if (convoy::Is(run(), ErrNotFound)) { ... }
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace convoy {

// Base of typed error details carried by an error; found with `As<T>`.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // An empty error: success.
  Error() = default;

  // A new error with this text. Each call makes a distinct identity.
  static Error New(std::string text);
  // A new error with a kind (a short category such as "thrift.protocol") and a code.
  static Error WithKind(std::string text, std::string kind, int code = 0);
  // A new error whose full text is `text` and which wraps `cause`; the kind and
  // code of the cause are kept unless given here.
  static Error Make(std::string text, Error cause);

  bool ok() const noexcept { return rep_ == nullptr; }
  explicit operator bool() const noexcept { return rep_ != nullptr; }

  // The full text ("" when empty).
  const std::string& Text() const noexcept;
  // The kind ("" when none) and code (0 when none), inherited through wrapping.
  const std::string& Kind() const noexcept;
  int Code() const noexcept;
  // The wrapped error, empty when none.
  Error Cause() const;
  // The stack text captured with `WithStack`, "" when none.
  const std::string& Stack() const noexcept;
  // The typed detail of this very error (not of its causes).
  const ErrorDetail* Detail() const noexcept;

  // Copies with one property changed; identity is new, the cause is kept.
  Error WithCode(int code) const;
  Error WithDetail(std::shared_ptr<const ErrorDetail> detail) const;
  // Captures the current call stack into the copy.
  Error WithStack() const;

  // Identity: two handles of the same made error.
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.rep_ == b.rep_; }

  struct Rep;

 private:
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// Wraps `cause` with a prefix: the text is "prefix: cause". An empty cause stays empty.
Error Wrap(Error cause, std::string_view prefix);

// Whether `target` is `err` or any error `err` wraps (identity comparison).
bool Is(const Error& err, const Error& target);

// The first detail of type T along the chain of `err`, or nullptr.
template <typename T>
const T* As(const Error& err) {
  for (Error e = err; e; e = e.Cause()) {
    if (auto* d = dynamic_cast<const T*>(e.Detail())) return d;
  }
  return nullptr;
}

// The innermost error of the chain (the root cause).
Error RootCause(const Error& err);

// A current call stack as text, one frame a line.
std::string CaptureStack(int skip = 1);

template <typename T>
using Result = std::expected<T, Error>;

// Returns an error from a function that returns `Error` or `Result<T>`.
inline std::unexpected<Error> Unexpected(Error e) { return std::unexpected<Error>(std::move(e)); }

namespace internal {

// Converts to both `Error` and any `Result<T>`, so CONVOY_TRY works in either.
struct ErrorReturn {
  Error err;
  operator Error() && { return std::move(err); }
  template <typename T>
  operator std::expected<T, Error>() && {
    return std::unexpected<Error>(std::move(err));
  }
};

inline bool IsOk(const Error& e) { return e.ok(); }
template <typename T>
bool IsOk(const std::expected<T, Error>& r) {
  return r.has_value();
}
inline Error TakeError(Error&& e) { return std::move(e); }
inline Error TakeError(const Error& e) { return e; }
template <typename T>
Error TakeError(std::expected<T, Error>&& r) {
  return std::move(r).error();
}
template <typename T>
Error TakeError(const std::expected<T, Error>& r) {
  return r.error();
}

}  // namespace internal
}  // namespace convoy

#define CONVOY_CONCAT_INNER_(a, b) a##b
#define CONVOY_CONCAT_(a, b) CONVOY_CONCAT_INNER_(a, b)

// Evaluates an `Error` or `Result<T>` expression and returns its error when set.
#define CONVOY_TRY(expr)                                                              \
  do {                                                                                \
    auto&& convoy_try_value_ = (expr);                                                \
    if (!::convoy::internal::IsOk(convoy_try_value_))                                 \
      return ::convoy::internal::ErrorReturn{                                         \
          ::convoy::internal::TakeError(std::move(convoy_try_value_))};               \
  } while (0)

// Like CONVOY_TRY, but wraps the error with a prefix ("prefix: cause").
#define CONVOY_TRY_WRAP(expr, prefix)                                                 \
  do {                                                                                \
    auto&& convoy_try_value_ = (expr);                                                \
    if (!::convoy::internal::IsOk(convoy_try_value_))                                 \
      return ::convoy::internal::ErrorReturn{::convoy::Wrap(                          \
          ::convoy::internal::TakeError(std::move(convoy_try_value_)), (prefix))};    \
  } while (0)

// Evaluates a `Result<T>`; on success moves its value into `lhs` (a declaration
// or an lvalue), otherwise returns the error.
#define CONVOY_ASSIGN_OR_RETURN(lhs, expr) \
  CONVOY_ASSIGN_OR_RETURN_IMPL_(CONVOY_CONCAT_(convoy_result_, __LINE__), lhs, expr)
#define CONVOY_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)                                        \
  auto tmp = (expr);                                                                         \
  if (!tmp.has_value())                                                                      \
    return ::convoy::internal::ErrorReturn{std::move(tmp).error()};                          \
  lhs = std::move(*tmp)
