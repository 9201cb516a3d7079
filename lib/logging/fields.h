// Field values carried by loggers: any printable value, held by a shared
// immutable copy and printed in its "%v" form.
//
//   logging::Fields f{{"task", 42}, {"bucket", std::string("b1")}};
//   logger->WithFields(f)->Info("copied");    // ... [bucket=b1 task=42]
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "lib/platform/context.h"
#include "lib/platform/format.h"

namespace logging {

class FieldValue {
 public:
  FieldValue() = default;
  FieldValue(const char* s) : FieldValue(std::string(s ? s : "")) {}  // NOLINT
  template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, FieldValue>)
  FieldValue(T v)  // NOLINT: values convert implicitly, as map literals need
      : h_(std::make_shared<const Holder<std::decay_t<T>>>(std::move(v))) {}

  // The "%v" form; "<nil>" for an empty value.
  std::string Text() const { return h_ ? h_->text() : "<nil>"; }
  bool Empty() const { return h_ == nullptr; }
  // The held value when it is a T.
  template <typename T>
  const T* As() const {
    if (!h_ || h_->type() != typeid(T)) return nullptr;
    return static_cast<const T*>(h_->ptr());
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual std::string text() const = 0;
    virtual const std::type_info& type() const = 0;
    virtual const void* ptr() const = 0;
  };
  template <typename T>
  struct Holder final : Base {
    explicit Holder(T x) : v(std::move(x)) {}
    std::string text() const override;
    const std::type_info& type() const override { return typeid(T); }
    const void* ptr() const override { return &v; }
    T v;
  };

  std::shared_ptr<const Base> h_;
};

// A request context as a field value: its log id when it carries one.
std::string ContextFieldText(const convoy::Context& ctx);

template <typename T>
std::string FieldValue::Holder<T>::text() const {
  if constexpr (std::is_same_v<T, convoy::Context>) {
    return ContextFieldText(v);
  } else {
    return convoy::Sprintf("%v", v);
  }
}

// Fields by key; iteration is in ascending key order, as lines print them.
using Fields = std::map<std::string, FieldValue>;
// Per-record fields, called at the time of each record on the logging thread.
using FieldGetter = std::function<Fields()>;

}  // namespace logging
